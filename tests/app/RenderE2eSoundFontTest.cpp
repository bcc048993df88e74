// A General MIDI SoundFont from the system, scanned by SET_SF2_DIR and played by preset name.
#include <gtest/gtest.h>

#include <unistd.h>

#include "RenderE2eHarness.h"

namespace {
const std::string kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
}

TEST(RenderE2eSoundFont, PianoPresetPlaysA440InTune) {
    if (access(kTimGm.c_str(), R_OK) != 0) GTEST_SKIP() << kTimGm << " not installed";
    TempDir dir;
    // A folder holding only this file keeps the scan short.
    const std::string folder = dir.makeDir("sf2");
    ASSERT_EQ(symlink(kTimGm.c_str(), (folder + "/TimGM6mb.sf2").c_str()), 0);
    const std::string script = "0 SPACE|room|0\n0 SET_SF2_DIR|" + folder +
                               "\n0 VOICE|5|SF2:0:0:Piano|69|100|1.0|1.0|0|0|0\n";
    WavAudio audio;
    ASSERT_TRUE(renderScript(dir, script, 1.5, audio));
    EXPECT_GT(peakBetween(audio, 0.0, 0.05), 0.05) << "sounds at once";
    // After the hammer's attack.
    EXPECT_LT(std::abs(centsBetween(pitchBetween(audio, 0.2, 0.4), 440.0)), 5.0);
}
