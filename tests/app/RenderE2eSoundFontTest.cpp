// General MIDI SoundFonts from the system, scanned by SET_SF2_DIR and played by preset name:
// stereo and layered presets keep their balance, small fonts play every key at its pitch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>

#include "RenderE2eHarness.h"

using namespace veldrun;

namespace {
const std::string kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const std::string kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// A folder holding only the font (a symlink) keeps the scan short; the script then sets it
// as the SoundFont folder, with the reverb off.
std::string fontScript(const TempDir& dir, const std::string& font) {
    const std::string folder = dir.makeDir("sf2");
    const std::string name = font.substr(font.rfind('/') + 1);
    EXPECT_EQ(symlink(font.c_str(), (folder + "/" + name).c_str()), 0);
    return "0 SPACE|room|0\n0 SET_SF2_DIR|" + folder + "\n";
}

// Left over right RMS in dB between two times in seconds.
double balanceDb(const WavAudio& audio, double from, double to) {
    const std::size_t a = frameAt(audio, from), b = frameAt(audio, to);
    return 20.0 * std::log10(rmsOf(&audio.left[a], b - a) / rmsOf(&audio.right[a], b - a));
}
}  // namespace

TEST(RenderE2eSoundFont, PianoPresetPlaysA440InTune) {
    if (access(kTimGm.c_str(), R_OK) != 0) GTEST_SKIP() << kTimGm << " not installed";
    TempDir dir;
    const std::string script =
        fontScript(dir, kTimGm) + "0 VOICE|5|SF2:0:0:Piano|69|100|1.0|1.0|0|0|0\n";
    WavAudio audio;
    ASSERT_TRUE(renderScript(dir, script, 1.5, audio));
    EXPECT_GT(peakBetween(audio, 0.0, 0.05), 0.05) << "sounds at once";
    // After the hammer's attack.
    EXPECT_LT(std::abs(centsBetween(pitchBetween(audio, 0.2, 0.4), 440.0)), 5.0);
}

// One piano sample stretched over many keys still plays each key's pitch, far below and
// above the sample's own.
TEST(RenderE2eSoundFont, SmallFontPlaysEveryPianoKeyAtItsPitch) {
    if (access(kTimGm.c_str(), R_OK) != 0) GTEST_SKIP() << kTimGm << " not installed";
    TempDir dir;
    constexpr double kGap = 1.5;  // seconds from one note to the next
    std::string script = fontScript(dir, kTimGm);
    int count = 0;
    for (int note = 24; note <= 96; note += 6, ++count)
        script += std::to_string(count * kGap) + " VOICE|5|SF2:0:0:Piano|" + std::to_string(note) +
                  "|100|1.2|1.0|0|0|0\n";
    WavAudio audio;
    ASSERT_TRUE(renderScript(dir, script, count * kGap, audio));
    for (int i = 0; i < count; ++i) {
        const int note = 24 + 6 * i;
        const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        EXPECT_LT(std::abs(centsBetween(pitchBetween(audio, i * kGap + 0.2, 0.4), hz)), 20.0)
            << "note " << note;
    }
}

// Stereo presets keep their left and right samples as two zones, ensemble presets layer
// zones panned apart: a chord of each sounds on both sides alike.
TEST(RenderE2eSoundFont, StereoAndLayeredPresetsSoundOnBothSides) {
    if (access(kFluidR3.c_str(), R_OK) != 0) GTEST_SKIP() << kFluidR3 << " not installed";
    TempDir dir;
    struct Case {
        const char* voice;
        int channel;
        bool drum;
        int notes[6];
    } cases[] = {
        {"SF2:0:0:Piano", 5, false, {48, 55, 60, 64, 67, 72}},
        {"SF2:0:48:Strings", 5, false, {48, 55, 60, 64, 67, 72}},
        {"SF2:0:52:Choir", 5, false, {48, 55, 60, 64, 67, 72}},
        {"SF2:0:73:Flute", 5, false, {60, 67, 72, 76, 79, 84}},
        {"SF2:128:0:Standard", 10, true, {36, 38, 42, 46, 49, 51}},
    };
    constexpr double kGap = 1.5;
    std::string script = fontScript(dir, kFluidR3);
    int i = 0;
    for (const Case& c : cases) {
        for (int note : c.notes)
            script += std::to_string(i * kGap) + " VOICE|" + std::to_string(c.channel) + "|" +
                      c.voice + "|" + std::to_string(note) + "|100|1.0|0.4|0|" +
                      (c.drum ? "1" : "0") + "|0\n";
        ++i;
    }
    WavAudio audio;
    ASSERT_TRUE(renderScript(dir, script, i * kGap, audio));
    i = 0;
    for (const Case& c : cases) {
        EXPECT_LT(std::abs(balanceDb(audio, i * kGap + 0.02, i * kGap + 1.2)), 3.0) << c.voice;
        ++i;
    }
}
