// The demo session of examples/ bounced through veldrun-render: it must keep sounding right
// as the engine changes (no clipping, no gaps, the groove on the beat, a clean ending).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "RenderE2eHarness.h"

using namespace veldrun;

TEST(RenderE2eExamples, DemoSessionBouncesCleanly) {
    std::ifstream in(std::string(VELDRUN_SOURCE_DIR) + "/examples/demo-session.txt");
    ASSERT_TRUE(in.good());
    std::stringstream script;
    script << in.rdbuf();
    TempDir dir;
    WavAudio audio;
    ASSERT_TRUE(renderScript(dir, script.str(), 14.0, audio));
    for (std::size_t i = 0; i < audio.left.size(); ++i)
        ASSERT_TRUE(std::isfinite(audio.left[i]) && std::isfinite(audio.right[i])) << i;
    EXPECT_LT(peakBetween(audio, 0.0, 14.0), 0.9) << "headroom left for the limiter";
    for (double t = 0.0; t < 12.5; t += 0.5)
        EXPECT_GT(rmsBetween(audio, t, t + 0.5), 0.05) << "a gap at " << t << " s";
    // The first bar's kick and snare on the quarter notes.
    const auto onsets = onsetTimes(audio.left.data(), audio.left.size(), audio.sampleRate);
    ASSERT_GE(onsets.size(), 2u);
    EXPECT_NEAR(onsets[0], 0.0, 0.006);
    EXPECT_NEAR(onsets[1], 0.5, 0.006);
    EXPECT_LT(rmsBetween(audio, 13.8, 14.0), 0.02) << "rings out after the stop";
}
