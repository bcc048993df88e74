// The block as a whole: its length limits and the order of its stages.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "VoiceFixtures.h"
#include "engine/SamplerEngine.h"
#include "render/PatternTransport.h"

using namespace veldrun;

namespace {

// Sets up a SamplerEngine directly, through its pattern, master settings or voices, calls
// renderAudioBlock on an interleaved stereo buffer, and checks the samples and the state left
// behind. Where the extent of writing matters, the buffer is first filled with kUntouched, so a
// sample still holding it was not written. startPattern feeds the tests of block length,
// startConstantVoice those of gain, reverb and limiting.
constexpr float kUntouched = 7.0f;

void startPattern(SamplerEngine& engine) {
    PatternStep e;
    e.tick = 10.0;
    e.start.channel = 9;
    e.sample = voicetest::constantSample(100000, 0.5f);
    engine.pattern.transport.playingEvents.push_back(e);
    engine.pattern.playing = true;
}

}  // namespace

TEST(BlockRenderer, ZeroFramesWriteAndChangeNothing) {
    SamplerEngine engine("");
    startPattern(engine);
    // One tick before the event, so a call that moved the pattern on would soon reach it and start
    // a voice.
    engine.pattern.transport.playPositionTicks = 9.0;
    std::vector<float> out(64, kUntouched);
    engine.renderAudioBlock(out.data(), 0);
    for (float x : out) ASSERT_EQ(x, kUntouched);
    EXPECT_DOUBLE_EQ(engine.pattern.transport.playPositionTicks, 9.0);
    EXPECT_FALSE(engine.render.voices[0].active);
}

TEST(BlockRenderer, LongCallsRenderOnlyTheFirst1024Frames) {
    SamplerEngine engine("");
    startPattern(engine);
    std::vector<float> out(2 * 2000, kUntouched);
    engine.renderAudioBlock(out.data(), 2000);
    // Only the marker value counts as unwritten; silence passes as written.
    for (int i = 0; i < 2 * 1024; ++i) ASSERT_NE(out[i], kUntouched) << i;
    for (int i = 2 * 1024; i < 2 * 2000; ++i) ASSERT_EQ(out[i], kUntouched) << i;
    EXPECT_DOUBLE_EQ(engine.pattern.transport.playPositionTicks, patternAdvanceTicks(1024, 44100.0, 120.0, 480.0));
    // The event at tick 10 fell in this block's window; its voice rendered 1024 frames.
    ASSERT_TRUE(engine.render.voices[0].active);
    // Tick 10 lies about 459 frames into the block (10 / 960 s at 44100 Hz), yet the position is
    // the full 1024: the voice plays from the block's first frame.
    EXPECT_DOUBLE_EQ(engine.render.voices[0].position, 1024.0);
}

namespace {

// A constant 0.5 voice on channel 5, started through the engine.
void startConstantVoice(SamplerEngine& engine, float gain) {
    // The guard ends with this helper, so the mutex is free again when the test calls
    // renderAudioBlock.
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    VoiceStart start;
    start.channel = 5;
    start.durationSec = 1.0;
    start.releaseSec = 0.25;
    start.gain = gain;
    engine.startVoiceUnlocked(voicetest::constantSample(100000, 0.5f), start);
}

}  // namespace

TEST(BlockRenderer, MasterSettingsAndGainOfTheBlockReachTheOutput) {
    SamplerEngine engine("");
    engine.master.update([](MasterSnapshot& m) {
        m.reverbLevel = 0.0f;
        m.bus.dspEnabled = false;
        m.bus.limiterEnabled = false;
        m.bus.masterGain = 2.0f;
    });
    startConstantVoice(engine, 0.8f);
    std::vector<float> out(2 * 256);
    engine.renderAudioBlock(out.data(), 256);
    // The voice fades in from silence, so gain is measured at frame 200, once the level is steady.
    EXPECT_EQ(out[0], 0.0f);
    // Default strip: unity; master section off; gain 2 and no limiter: 0.5 x 0.8 x 2.
    EXPECT_NEAR(out[2 * 200], 0.8f, 1e-6f);
    EXPECT_NEAR(out[2 * 200 + 1], 0.8f, 1e-6f);

    engine.master.update([](MasterSnapshot& m) {
        m.bus.limiterEnabled = true;
        m.bus.masterGain = 1.0f;
    });
    // The first voice is still inside its one second, so these two make three: 3 x 0.5 x 0.8 =
    // 1.2.
    startConstantVoice(engine, 0.8f);
    startConstantVoice(engine, 0.8f);
    engine.renderAudioBlock(out.data(), 256);
    // Three voices sum to 1.2: limited below 0.99.
    EXPECT_GT(out[2 * 200], 0.95f);
    EXPECT_LT(out[2 * 200], 0.99f);
}

TEST(BlockRenderer, ReverbRunsOnlyAboveItsThresholdLevel) {
    // Looks into the comb buffers because the dry voice would hide a faint reverb in the output.
    auto reverbTouched = [](const StereoFreeverb& r) {
        for (const auto& comb : r.combL) {
            for (float x : comb.buffer) {
                if (x != 0.0f) return true;
            }
        }
        return false;
    };
    for (float level : {0.001f, 0.0011f}) {
        SCOPED_TRACE(level);
        SamplerEngine engine("");
        engine.master.update([&](MasterSnapshot& m) { m.reverbLevel = level; });
        startConstantVoice(engine, 0.8f);
        std::vector<float> out(2 * 512);
        engine.renderAudioBlock(out.data(), 512);
        // The f suffix matters: 0.001f widened to double is slightly above 0.001, so a double
        // literal would expect reverb at the first level too.
        EXPECT_EQ(reverbTouched(engine.render.reverb), level > 0.001f);
    }
}

TEST(BlockRenderer, HugeGainsOnAFullPoolStayFiniteAndLimited) {
    SamplerEngine engine("");
    // Three such voices already add up to 4.5e38, past the float maximum of about 3.4e38.
    for (int i = 0; i < 128; ++i) startConstantVoice(engine, 3e38f);
    std::vector<float> out(2 * 512);
    // Twenty blocks are 10240 frames, about 0.23 s at 44100 Hz, so the voices sound throughout.
    for (int block = 0; block < 20; ++block) {
        engine.renderAudioBlock(out.data(), 512);
        for (float x : out) {
            ASSERT_TRUE(std::isfinite(x));
            ASSERT_LE(std::fabs(x), 0.99f);
        }
    }
}
