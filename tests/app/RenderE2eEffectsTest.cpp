// Effects heard from the outside: echo repeats, reverb tails by space, and the limiter.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "RenderE2eHarness.h"

using namespace veldrun;

namespace {

const std::string kSnareOnChannel5 = "0 VOICE|5|Factory_StandardDrums|38|100|0.1|0.9|0|1|0\n";

}  // namespace

TEST(RenderE2eEffects, EchoRepeatsAtTheEchoTimeAndDies) {
    // Echo 0.3 s, mix 0.5, feedback 40 %, no reverb send.
    const std::string script = "0 SPACE|room|0\n0 FX|5|0|0|0|0|0|1|0|0.5|0.3|40|0\n" + kSnareOnChannel5;
    TempDir dir;
    WavAudio audio;
    ASSERT_TRUE(renderScript(dir, script, 3.0, audio));
    const auto onsets = onsetTimes(audio.left.data(), audio.left.size(), audio.sampleRate);
    ASSERT_GE(onsets.size(), 4u);
    double previousLevel = 1e9;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("repeat " + std::to_string(k));
        EXPECT_NEAR(onsets[k], 0.3 * k, 0.006);  // two analysis hops
        const double level = rmsBetween(audio, 0.3 * k, 0.3 * k + 0.1);
        EXPECT_LT(level, previousLevel) << "each repeat quieter";
        previousLevel = level;
    }
    EXPECT_LT(lastSoundTime(audio.left.data(), audio.left.size(), audio.sampleRate), 2.5);
}

TEST(RenderE2eEffects, LargerSpacesRingLonger) {
    // The same dry snare sent fully to the reverb, in two spaces.
    double tail[2] = {};
    const char* spaces[2] = {"room", "cathedral"};
    for (int i = 0; i < 2; ++i) {
        TempDir dir;
        WavAudio audio;
        const std::string script = std::string("0 SPACE|") + spaces[i] +
                                   "|127\n0 FX|5|0|0|0|0|0|1|0|0|0.3|0|127\n" + kSnareOnChannel5;
        ASSERT_TRUE(renderScript(dir, script, 8.0, audio));
        tail[i] = lastSoundTime(audio.left.data(), audio.left.size(), audio.sampleRate);
        EXPECT_LE(peakBetween(audio, 0.0, 8.0), 0.99);
    }
    EXPECT_GT(tail[0], 0.5) << "the room rings past the dry snare (0.22 s)";
    EXPECT_LT(tail[0], 2.0);
    EXPECT_GT(tail[1], tail[0] + 3.0);
    EXPECT_LT(tail[1], 7.9) << "and dies within the render";
}

TEST(RenderE2eEffects, LimiterHoldsAFullMixUnderFullScale) {
    // Fourteen channels at double volume, each with bass, piano and strings on every beat,
    // gains at their cap, master gain 2, makeup 12 dB and boost 1.5.
    std::ostringstream loud;
    loud << "0 MASTER|2\n0 MASTER_DSP|1|12|0|12|1|0|1|12|160|50\n0 SPACE|cathedral|127\n"
            "0 SEQ_CLEAR|1920|120|480\n";
    for (int channel = 3; channel <= 16; ++channel) {
        loud << "0 CH_MIX|" << channel << "|2|0\n0 FX|" << channel
             << "|12|0|12|0|0|1|1|0.5|0.25|80|127\n";
        for (int tick = 0; tick < 1920; tick += 480) {
            loud << "0 SEQ_ADD|" << tick << "|" << channel << "|Factory_FingerBass|40|127|1.5|2|0|0|0\n"
                 << "0 SEQ_ADD|" << tick << "|" << channel << "|Factory_RhodesEP|60|127|1.5|2|0|0|0\n"
                 << "0 SEQ_ADD|" << tick << "|" << channel << "|Factory_SymphStrings1|67|127|1.5|2|0|0|0\n";
        }
    }
    loud << "0 SEQ_COMMIT\n";
    for (int limiter = 1; limiter >= 0; --limiter) {
        SCOPED_TRACE(limiter ? "limiter on" : "limiter off");
        TempDir dir;
        WavAudio audio;
        ASSERT_TRUE(renderScript(dir, loud.str() + "0 MASTER_LIMITER|" + std::to_string(limiter) + "\n",
                                 4.0, audio));
        bool finite = true;
        for (std::size_t i = 0; i < audio.left.size(); ++i)
            finite = finite && std::isfinite(audio.left[i]) && std::isfinite(audio.right[i]);
        EXPECT_TRUE(finite);
        const double peak = peakBetween(audio, 0.0, 4.0);
        if (limiter) EXPECT_LE(peak, double(0.99f));  // the limit as a float sample holds it
        else EXPECT_GT(peak, 1.5) << "the mix is loud enough to need the limiter";
    }
}
