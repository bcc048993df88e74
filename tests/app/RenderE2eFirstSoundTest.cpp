// A raw sample from a bank written by the test: right pitch from the first block, and
// silent again within one block of the end of gate plus release.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "RenderE2eHarness.h"
#include "support/FlacWriter.h"

using namespace veldrun;

namespace {

struct Case {
    const char* what;
    unsigned fileRate;  // Hz the sample was recorded at
    int channels;
    double pitchRatio;
    double gateSec;
    double releaseSec;
    double expectedHz;
};

}  // namespace

TEST(RenderE2eFirstSound, ZoneSoundsAtItsPitchFromTheFirstBlockAndEndsOnTime) {
    const Case cases[] = {
        {"mono at the output rate", 44100, 1, 1.0, 0.5, 0.25, 330.0},
        {"stereo recorded at 22050 Hz keeps its pitch", 22050, 2, 1.0, 0.3, 0.1, 330.0},
        {"pitch ratio 0.5 an octave down", 48000, 1, 0.5, 0.8, 0.5, 165.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string bank = dir.makeDir("bank/Samples");
        FlacWriteOptions options;
        options.sampleRate = c.fileRate;
        ASSERT_TRUE(writeSineFlac(bank + "/sine.flac", 330.0, int(c.fileRate) * 3, 0.5,
                                  c.channels, options));
        std::ostringstream script;
        script << "0 SPACE|room|0\n0 ZONE|5|sine.flac|" << c.pitchRatio << "|0|0|0|0|"
               << c.gateSec << "|" << c.releaseSec << "|0.8|0|0\n";
        WavAudio audio;
        ASSERT_TRUE(renderScript(dir, script.str(), 2.0, audio, dir.file("bank")));

        EXPECT_GT(peakOf(audio.left.data(), 128), 0.05) << "sounds in the first block";
        EXPECT_LT(std::abs(centsBetween(pitchBetween(audio, 0.02, 0.2), c.expectedHz)), 3.0);
        EXPECT_GT(rmsBetween(audio, c.gateSec - 0.05, c.gateSec), 0.1) << "full level to the gate";
        const std::size_t silentFrom =
            std::size_t((c.gateSec + c.releaseSec) * audio.sampleRate) + 128;
        // Below -70 dB from there (the master filters ring out), exact silence 50 ms later.
        for (std::size_t i = silentFrom; i < audio.left.size(); ++i) {
            const float bound = i < silentFrom + 2205 ? 3e-4f : 0.0f;
            ASSERT_LE(std::fabs(audio.left[i]), bound) << i;
            ASSERT_LE(std::fabs(audio.right[i]), bound) << i;
        }
    }
}
