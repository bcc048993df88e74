// The live keyboard from the outside: LIVE_CFG then raw note-on and note-off bytes.
#include <gtest/gtest.h>

#include <string>

#include "RenderE2eHarness.h"

using namespace veldrun;

namespace {

// Keyboard on, no split, main part the electric piano; layer (strings) on or off.
std::string liveConfig(bool layer) {
    return std::string("0 LIVE_CFG|1|0|59|0|0|100|1|Factory_RhodesEP|1|0|") + (layer ? "1" : "0") +
           "|Factory_SymphStrings1|0.85|0\n";
}

// Key 60 held from 0.1 s to 1.0 s, dry; master section off so that hard pans stay apart.
const std::string kKeyPress =
    "0 SPACE|room|0\n0 MASTER_DSP|0|0|0|0|0|-20|2|0|100|0\n"
    "0.1 RAW_MIDI|144|60|100\n1.0 RAW_MIDI|128|60|0\n";

constexpr double kMiddleC = 261.63;

}  // namespace

TEST(RenderE2eLive, NoteOnPlaysTheMainVoiceAndNoteOffReleasesIt) {
    TempDir dir;
    WavAudio audio;
    ASSERT_TRUE(renderScript(dir, liveConfig(false) + kKeyPress, 2.0, audio));
    EXPECT_EQ(peakBetween(audio, 0.0, 0.1), 0.0);
    EXPECT_GT(peakBetween(audio, 0.1, 0.1 + 256 / 44100.0), 0.05) << "sounds within a block";
    EXPECT_GT(rmsBetween(audio, 0.3, 0.95), 0.02) << "held";
    EXPECT_LT(std::abs(centsBetween(pitchBetween(audio, 0.3, 0.3), kMiddleC)), 5.0);
    // Live releases are at most 0.075 s; the output is silent from one block after that.
    EXPECT_EQ(peakBetween(audio, 1.0 + 0.075 + 256 / 44100.0, 2.0), 0.0);
}

TEST(RenderE2eLive, WithTheLayerOnBothPartsSound) {
    const std::string pans = "0 CH_MIX|1|1|-1\n0 CH_MIX|2|1|1\n";  // main left, layer right
    TempDir dir;
    WavAudio single, layered;
    ASSERT_TRUE(renderScript(dir, liveConfig(false) + pans + kKeyPress, 2.0, single, demoBankDir(), "a.wav"));
    ASSERT_TRUE(renderScript(dir, liveConfig(true) + pans + kKeyPress, 2.0, layered, demoBankDir(), "b.wav"));
    const auto rmsOfSide = [](const std::vector<float>& x, double from, double to) {
        return rmsOf(&x[std::size_t(from * 44100)], std::size_t((to - from) * 44100));
    };
    EXPECT_EQ(rmsOfSide(single.right, 0.1, 2.0), 0.0) << "no layer when it is off";
    EXPECT_GT(rmsOfSide(layered.right, 0.3, 0.95), 0.02) << "the layer sounds";
    EXPECT_NEAR(rmsOfSide(layered.left, 0.3, 0.95), rmsOfSide(single.left, 0.3, 0.95), 1e-6)
        << "the main part is unchanged by the layer";
    EXPECT_LT(std::abs(centsBetween(estimatePitchHz(&layered.right[13230], 13230, 44100.0),
                                    kMiddleC)),
              5.0);
    // Balance: the layer sits under the main part but within 12 dB of it.
    const double ratio = rmsOfSide(layered.right, 0.3, 0.95) / rmsOfSide(layered.left, 0.3, 0.95);
    EXPECT_GT(ratio, 0.25);
    EXPECT_LT(ratio, 1.0);
    EXPECT_EQ(peakBetween(layered, 1.0 + 0.075 + 256 / 44100.0, 2.0), 0.0) << "both released";
}
