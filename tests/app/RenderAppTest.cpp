// veldrun-render end to end: a script of command lines in, a WAV file out.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/FlacWriter.h"
#include "support/TempDir.h"
#include "tools/analysis/AudioAnalysis.h"

using namespace veldrun;

namespace {

const std::string kRenderer = std::string(VELDRUN_BINARY_DIR) + "/veldrun-render";

// A bank folder holding one 440 Hz sine sample, 2 s long at 44 100 Hz.
struct ToneBank {
    TempDir dir;
    std::string bank = dir.makeDir("bank");
    ToneBank() {
        dir.makeDir("bank/Samples");
        EXPECT_TRUE(writeSineFlac(bank + "/Samples/tone.flac", 440.0, 88200, 0.5));
    }

    // Runs the renderer on script; returns its exit status.
    int render(const std::string& script, const std::string& out, double seconds,
               const std::string& extra = "") {
        const std::string scriptPath = dir.writeText("script.txt", script);
        const std::string command = "'" + kRenderer + "' --factory-bank '" + bank + "' --seconds " +
                                    std::to_string(seconds) + " --out '" + out + "' " + extra +
                                    " '" + scriptPath + "'";
        return std::system(command.c_str());
    }
};

// A dry sound: no reverb return, so the output falls to exact zeros when the voice ends.
const std::string kDryTone =
    "# one note, gate 0.5 s, release 0.25 s\n"
    "\n"
    "0 SPACE|room|0\n"
    "0 ZONE|5|tone.flac|1|0|0|0|0|0.5|0.25|0.8|0|0\n";

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(RenderApp, PlaysAZoneAtItsPitchAndEndsAfterGateAndRelease) {
    ToneBank t;
    const std::string out = t.dir.file("out.wav");
    ASSERT_EQ(t.render(kDryTone, out, 1.5), 0);
    WavAudio audio;
    ASSERT_TRUE(readWav(out, audio));
    EXPECT_EQ(audio.sampleRate, 44100.0);
    ASSERT_EQ(audio.left.size(), 66150u);

    EXPECT_GT(peakOf(audio.left.data(), 128), 0.05);  // sounding in the first block
    EXPECT_NEAR(estimatePitchHz(audio.left.data() + 2205, 8820, 44100.0), 440.0, 2.0);
    EXPECT_GT(lastSoundTime(audio.left.data(), audio.left.size(), 44100.0), 0.6);
    // The voice retires 0.75 s (33075 frames) after its start, within the block then running;
    // the master filters then ring out below -80 dB and settle to exact silence.
    for (std::size_t i = 33075 + 128; i < audio.left.size(); ++i) {
        const float bound = i < 33075 + 128 + 2205 ? 1e-4f : 0.0f;
        ASSERT_LE(std::fabs(audio.left[i]), bound) << i;
        ASSERT_LE(std::fabs(audio.right[i]), bound) << i;
    }
}

TEST(RenderApp, CommandsRunBeforeTheFirstBlockAtOrAfterTheirTimeAndRendersRepeat) {
    ToneBank t;
    // 0.5 s is frame 22050; the next block starts at frame 22144.
    const std::string script = "0 SPACE|room|0\n0.5 ZONE|5|tone.flac|1|0|0|0|0|0.5|0.25|0.8|0|0\n";
    const std::string first = t.dir.file("first.wav");
    const std::string second = t.dir.file("second.wav");
    ASSERT_EQ(t.render(script, first, 1.0), 0);
    ASSERT_EQ(t.render(script, second, 1.0), 0);
    EXPECT_EQ(readBytes(first), readBytes(second));

    WavAudio audio;
    ASSERT_TRUE(readWav(first, audio));
    std::size_t firstSound = 0;
    while (firstSound < audio.left.size() && audio.left[firstSound] == 0.0f) ++firstSound;
    EXPECT_EQ(firstSound, 22144u + 1);  // a voice's first frame is silent
}

TEST(RenderApp, OtherRatesKeepThePitch) {
    ToneBank t;
    const std::string out = t.dir.file("out48.wav");
    ASSERT_EQ(t.render(kDryTone, out, 0.5, "--rate 48000"), 0);
    WavAudio audio;
    ASSERT_TRUE(readWav(out, audio));
    EXPECT_EQ(audio.sampleRate, 48000.0);
    EXPECT_EQ(audio.left.size(), 24000u);
    EXPECT_NEAR(estimatePitchHz(audio.left.data() + 2400, 9600, 48000.0), 440.0, 2.0);
}

TEST(RenderApp, UsageAndErrors) {
    struct Case {
        const char* args;
        int status;
    } cases[] = {
        {"--help", 0},
        {"--version", 0},
        {"--out /dev/null", 2},                 // no --seconds
        {"--seconds 1", 2},                     // no --out
        {"--seconds nan --out /dev/null", 2},
        {"--rate 0 --seconds 1 --out /dev/null", 2},
        {"--bogus --seconds 1 --out /dev/null", 2},
        {"--seconds 0.01 --out /dev/null /nonexistent/script", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string command = "'" + kRenderer + "' " + c.args + " </dev/null >/dev/null 2>&1";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), c.status);
    }
    TempDir dir;
    const std::string script = dir.writeText("bad.txt", "soon ZONE|5|x|1\n");
    const std::string command = "'" + kRenderer + "' --seconds 0.01 --out '" + dir.file("o.wav") +
                                "' '" + script + "' 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0);
}
