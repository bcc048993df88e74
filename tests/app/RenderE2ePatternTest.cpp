// Pattern playback heard from the outside: onsets on the tick grid, a queued pattern taking
// over at the loop end, and SEQ_STOP fading only the pattern channels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "RenderE2eHarness.h"

using namespace veldrun;

namespace {

constexpr double kRate = 44100.0;

// Frame of a tick at 120 quarter notes per minute and 480 ticks per quarter (960 ticks/s).
std::int64_t frameOfTick(double tick) { return std::llround(tick / 960.0 * kRate); }

// Each sound start lies within one 128-frame block of its tick (events start at the first
// block whose window holds their tick, and a voice's first frame is silent).
void expectOnTicks(const std::vector<std::size_t>& starts, const std::vector<double>& ticks) {
    ASSERT_EQ(starts.size(), ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        SCOPED_TRACE("tick " + std::to_string(ticks[i]));
        EXPECT_LE(std::llabs(std::int64_t(starts[i]) - frameOfTick(ticks[i])), 129);
    }
}

const std::string kKick = "|10|Factory_StandardDrums|36|100|0.2|0.9|0|1|0\n";
const std::string kSnare = "|10|Factory_StandardDrums|38|100|0.2|0.9|0|1|0\n";

}  // namespace

TEST(RenderE2ePattern, OneBarLoopRepeatsEveryTwoSecondsOnItsTicks) {
    const std::string script = "0 SPACE|room|0\n0 SEQ_CLEAR|1920|120|480\n"
                               "0 SEQ_ADD|0" + kKick + "0 SEQ_ADD|480" + kSnare +
                               "0 SEQ_ADD|960" + kKick + "0 SEQ_ADD|1440" + kSnare +
                               "0 SEQ_COMMIT\n";
    TempDir dir;
    WavAudio audio;
    ASSERT_TRUE(renderScript(dir, script, 6.2, audio));
    std::vector<double> ticks;
    for (int i = 0; i <= 12; ++i) ticks.push_back(480.0 * i);  // three bars and a downbeat
    expectOnTicks(soundStarts(audio.left, kRate), ticks);
    // The bar sounds the same each time round (same hits, same levels).
    for (int bar = 1; bar < 3; ++bar)
        EXPECT_NEAR(rmsBetween(audio, 2.0 * bar, 2.0 * bar + 2.0), rmsBetween(audio, 0.0, 2.0), 0.01);
}

TEST(RenderE2ePattern, QueuedPatternTakesOverExactlyAtTheLoopEnd) {
    // A kick on the downbeat of a 2 s loop; at 0.7 s a half-length snare pattern is queued.
    const std::string script = "0 SPACE|room|0\n0 SEQ_CLEAR|1920|120|480\n"
                               "0 SEQ_ADD|0" + kKick + "0 SEQ_COMMIT\n"
                               "0.7 SEQ_QUEUE_CLEAR|960|120|480\n"
                               "0.7 SEQ_ADD|240" + kSnare + "0.7 SEQ_QUEUE_COMMIT\n";
    TempDir dir;
    WavAudio audio;
    ASSERT_TRUE(renderScript(dir, script, 5.0, audio));
    // The kick once, no kick at 2 s, then the snare a quarter after each 1 s loop start.
    expectOnTicks(soundStarts(audio.left, kRate), {0, 1920 + 240, 2880 + 240, 3840 + 240});
}

TEST(RenderE2ePattern, StopFadesThePatternChannelsAndLeavesTheOthers) {
    // Master section off so that hard pans keep the two channels apart: channel 3 (a VOICE,
    // left) and channel 12 (a pattern step, right).
    const std::string script =
        "0 SPACE|room|0\n0 MASTER_DSP|0|0|0|0|0|-20|2|0|100|0\n"
        "0 CH_MIX|3|1|-1\n0 CH_MIX|12|1|1\n"
        "0 VOICE|3|Factory_SymphStrings1|60|90|5|0.8|0|0|0\n"
        "0 SEQ_CLEAR|1920|120|480\n0 SEQ_ADD|0|12|Factory_FingerBass|40|90|5|0.8|0|0|0\n"
        "0 SEQ_COMMIT\n"
        "1 SEQ_STOP\n";
    TempDir dir;
    WavAudio audio;
    ASSERT_TRUE(renderScript(dir, script, 3.0, audio));
    EXPECT_GT(rmsOf(&audio.right[frameAt(audio, 0.5)], 22050), 0.02) << "pattern sounding";
    // Faded within 12 ms of the block that runs the stop, and not restarted at the loop end.
    const std::size_t quietFrom = frameAt(audio, 1.0) + 128 + 530;
    EXPECT_EQ(peakOf(&audio.right[quietFrom], audio.right.size() - quietFrom), 0.0);
    EXPECT_GT(rmsOf(&audio.left[frameAt(audio, 1.1)], 44100), 0.02) << "channel 3 plays on";
}
