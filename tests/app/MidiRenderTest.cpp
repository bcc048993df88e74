// veldrun-render --midi: a MIDI file written here byte by byte plays through a small test
// font whose presets are pure sines, so onsets and pitches can be measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "ProcessHarness.h"
#include "RenderE2eHarness.h"
#include "support/MidiFileWriter.h"
#include "base/SoundFontParams.h"
#include "support/Sf2Writer.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

constexpr double kBlockSec = 128.0 / 44100.0;
constexpr std::size_t kHop = 32;  // onset detection step, in frames
constexpr double kOnsetFloor = 5e-4;  // RMS; the notes play at about 0.01

// Program 0 sounds a sine at the key's pitch; program 5 an octave above it.
void writeSineFont(const std::string& path) {
    Sf2TestFont font;
    Sf2TestSample sine;
    constexpr int kPoints = 4400;  // 44 cycles of 100 points at 44 000 Hz: 440 Hz, looped
    for (int i = 0; i < kPoints; ++i)
        sine.data.push_back(int16_t(std::lround(20000.0 * std::sin(2.0 * M_PI * i / 100.0))));
    sine.loopStart = 0;
    sine.loopEnd = kPoints;
    sine.sampleRate = 44000;
    sine.originalPitch = 69;
    font.samples.push_back(sine);
    // A 0.3 s release (time cents): without one a note stops within a millisecond of its
    // note-off, as the font's default asks, and the reverb's answer to that cut reads as
    // onsets of its own.
    const Sf2Gen release = gen(sfgen::kReleaseVolEnv, -2084);
    font.instruments.push_back(
        {"Sine", {{gen(sf2gen::kSampleModes, 1), release, gen(sf2gen::kSampleId, 0)}}});
    font.instruments.push_back({"High", {{gen(sf2gen::kSampleModes, 1),
                                          gen(sf2gen::kOverridingRootKey, 57), release,
                                          gen(sf2gen::kSampleId, 0)}}});
    font.presets.push_back({"Sine", 0, 0, {{gen(sf2gen::kInstrument, 0)}}});
    font.presets.push_back({"High", 5, 0, {{gen(sf2gen::kInstrument, 1)}}});
    ASSERT_TRUE(writeBytes(path, sf2FileBytes(font.lists())));
}

// 480 ticks per quarter; 120 bpm (960 ticks a second), then 60 bpm (480 ticks a second)
// from tick 1920 (2 s). Channel 1: A4 at 0 s, program 5, A4 (sounding A5) at 1 s, C5
// (sounding C6) at 3 s. Channel 2: the pedal down at 5 s, A3 at 5 s released at 5.5 s,
// the pedal up at 8 s.
void writeMidi(const std::string& path) {
    const std::string tempo = midiTrackBody({{0, midiTempo(500000)}, {1920, midiTempo(1000000)}});
    const std::string one = midiTrackBody({
        {0, midiBytes({0x90, 69, 100})},
        {480, midiBytes({0x80, 69, 0})},
        {900, midiBytes({0xC0, 5})},
        {960, midiBytes({0x90, 69, 100})},
        {1440, midiBytes({69, 0})},  // running status; a note-on of velocity 0 ends it
        {2400, midiBytes({0x90, 72, 100})},
        {2880, midiBytes({0x80, 72, 0})},
    });
    const std::string two = midiTrackBody({
        {3360, midiBytes({0xB1, 64, 127})},
        {3360, midiBytes({0x91, 57, 100})},
        {3600, midiBytes({0x81, 57, 0})},
        {4800, midiBytes({0xB1, 64, 0})},
    });
    ASSERT_TRUE(writeBytes(path, midiFileBytes(480, {tempo, one, two})));
}

}  // namespace

TEST(MidiRender, OnsetsPitchesProgramsAndThePedalFollowTheFile) {
    TempDir dir;
    writeSineFont(dir.makeDir("sf2") + "/sine.sf2");
    writeMidi(dir.file("song.mid"));
    ChildProcess render;
    spawnProgram(render, "veldrun-render",
                 {"--midi", dir.file("song.mid"), "--sf2-dir", dir.file("sf2"), "--no-reverb",
                  "--out", dir.file("out.wav")},
                 dir.root, SpawnOptions{"", dir.root, "", 0});
    ASSERT_EQ(waitForExit(render, 60s), 0) << readWholeFile(render.stderrPath);
    WavAudio audio;
    ASSERT_TRUE(readWav(dir.file("out.wav"), audio));
    // The file's 8 s plus the tail.
    EXPECT_NEAR(double(audio.left.size()) / audio.sampleRate, 11.0, 0.01);

    const std::vector<double> onsets =
        onsetTimes(audio.left.data(), audio.left.size(), audio.sampleRate, kHop, kOnsetFloor);
    const std::vector<double> expected{0.0, 1.0, 3.0, 5.0};
    ASSERT_EQ(onsets.size(), expected.size()) << ::testing::PrintToString(onsets);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(onsets[i], expected[i], kBlockSec + kHop / audio.sampleRate) << "note " << i;

    struct Heard {
        double from;
        double hz;
    };
    for (const Heard& h : {Heard{0.1, 440.0}, Heard{1.1, 880.0}, Heard{3.1, 1046.50},
                           Heard{5.1, 220.0}, Heard{7.5, 220.0}})
        EXPECT_LT(std::abs(centsBetween(pitchBetween(audio, h.from, 0.15), h.hz)), 10.0)
            << "at " << h.from << " s";
    // Released at 5.5 s but held by the pedal until 8 s.
    EXPECT_GT(rmsBetween(audio, 7.6, 7.95), 0.3 * rmsBetween(audio, 5.1, 5.4));
    EXPECT_LT(rmsBetween(audio, 9.5, 10.0), 0.05 * rmsBetween(audio, 5.1, 5.4));
}

TEST(MidiRender, ADamagedFileIsRefusedInOneLine) {
    TempDir dir;
    const std::string path = dir.writeText("bad.mid", std::string("MThd\0\0\0\6garbage", 15));
    ChildProcess render;
    spawnProgram(render, "veldrun-render", {"--midi", path, "--out", dir.file("out.wav")},
                 dir.root, SpawnOptions{"", dir.root, "", 0});
    EXPECT_EQ(waitForExit(render, 30s), 1);
    const std::string error = readWholeFile(render.stderrPath);
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find("bad.mid"), std::string::npos) << error;
}
