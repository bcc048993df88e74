// veldrun-render --midi as a General MIDI module, beside FluidSynth on the same font (a small
// real GM font, on tones that hold while the key is down): small
// files written here exercise the bend range, expression, hard pan, a double-struck key and
// onsets between block boundaries; a dense song on a large GM font checks the default level.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ProcessHarness.h"
#include "RenderE2eHarness.h"
#include "support/MidiFileWriter.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

constexpr int kTicksPerQuarter = 480;  // at the default 120 bpm: 960 ticks a second
constexpr double kRate = 44100.0;
constexpr const char* kSmallGmFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr const char* kLargeGmFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int kSquareLead = 80;  // General MIDI lead 1: one clear pitch
constexpr int kOrgan = 16;       // drawbar organ: a level that holds still (for level steps)

double secondsOf(uint32_t tick) { return tick / 960.0; }
uint32_t tickAt(double seconds) { return uint32_t(std::lround(seconds * 960.0)); }

MidiTestEvent ev(double seconds, std::initializer_list<int> bytes) {
    return {tickAt(seconds), midiBytes(bytes)};
}

std::string song(const std::vector<MidiTestEvent>& events) {
    return midiFileBytes(kTicksPerQuarter, {midiTrackBody(events)});
}

bool haveFluidSynth() { return std::system("command -v fluidsynth >/dev/null 2>&1") == 0; }

bool fileExists(const char* path) { return access(path, R_OK) == 0; }

// A folder holding only the font (the renderer reads fonts from a folder).
std::string fontFolder(TempDir& dir, const char* font) {
    const std::string folder = dir.makeDir("sf2");
    EXPECT_EQ(symlink(font, (folder + "/font.sf2").c_str()), 0);
    return folder;
}

// The same file through veldrun-render and FluidSynth (its default gain, reverb and chorus
// off on both), on one font.
struct Renders {
    WavAudio ours;
    WavAudio fluid;
};

void renderOurs(const TempDir& dir, const std::string& font, const std::string& midi,
                const std::vector<std::string>& extra, WavAudio& out) {
    std::vector<std::string> args = {"--midi", midi, "--sf2-dir", font, "--out",
                                     dir.file("ours.wav")};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildProcess render;
    spawnProgram(render, "veldrun-render", args, dir.root, SpawnOptions{"", dir.root, "", 0});
    ASSERT_EQ(waitForExit(render, 120s), 0) << readWholeFile(render.stderrPath);
    ASSERT_TRUE(readWav(dir.file("ours.wav"), out));
}

void renderFluid(const TempDir& dir, const std::string& font, const std::string& midi,
                 WavAudio& out) {
    // Float output: 16-bit files are dithered, which would hide where silence ends.
    const std::string command = "fluidsynth -ni -q -R 0 -C 0 -g 0.2 -r 44100 "
                                "-o audio.file.format=float -F '" +
                                dir.file("fluid.wav") + "' '" + font + "' '" + midi +
                                "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(readWav(dir.file("fluid.wav"), out));
}

class MidiRenderGm : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveFluidSynth()) GTEST_SKIP() << "fluidsynth is not installed";
        if (!fileExists(kSmallGmFont)) GTEST_SKIP() << kSmallGmFont << " is not installed";
        fonts = fontFolder(dir, kSmallGmFont);
    }
    // Channel 1 plays program from the start, then events.
    void renderBoth(std::vector<MidiTestEvent> events, Renders& r, int program = kSquareLead) {
        events.insert(events.begin(), {0, midiBytes({0xC0, program})});
        ASSERT_TRUE(writeBytesTo(dir.file("song.mid"), song(events)));
        ASSERT_NO_FATAL_FAILURE(renderOurs(dir, fonts, dir.file("song.mid"),
                                           {"--no-reverb", "--no-chorus"}, r.ours));
        ASSERT_NO_FATAL_FAILURE(renderFluid(dir, kSmallGmFont, dir.file("song.mid"), r.fluid));
    }
    static bool writeBytesTo(const std::string& path, const std::string& bytes) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return false;
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        return std::fclose(f) == 0 && ok;
    }
    TempDir dir;
    std::string fonts;
};

double dbOf(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12)); }

double rmsOfSide(const std::vector<float>& x, double from, double to) {
    const std::size_t a = std::size_t(from * kRate);
    const std::size_t b = std::min(x.size(), std::size_t(to * kRate));
    return b > a ? rmsOf(x.data() + a, b - a) : 0.0;
}

// RPN 0 sets a 12-semitone range; the wheel at full up and full down moves A3 an octave.
TEST_F(MidiRenderGm, BendRangeTwelveMovesAnOctave) {
    Renders r;
    ASSERT_NO_FATAL_FAILURE(renderBoth({ev(0.0, {0xB0, 101, 0}), ev(0.0, {0xB0, 100, 0}),
                                        ev(0.0, {0xB0, 6, 12}), ev(0.0, {0xB0, 38, 0}),
                                        ev(0.1, {0x90, 57, 100}), ev(1.0, {0xE0, 127, 127}),
                                        ev(2.0, {0xE0, 0, 0}), ev(3.0, {0x80, 57, 0})},
                                       r));
    const struct {
        double at;
        double hz;
    } heard[] = {{0.5, 220.0}, {1.5, 440.0 * std::pow(2.0, -1.0 / 8192 / 12 * 12)}, {2.5, 110.0}};
    for (const auto& h : heard) {
        const double ours = pitchBetween(r.ours, h.at, 0.3);
        const double fluid = pitchBetween(r.fluid, h.at, 0.3);
        std::printf("bend at %.1f s: ours %.2f Hz, fluidsynth %.2f Hz, expected %.2f Hz\n", h.at,
                    ours, fluid, h.hz);
        EXPECT_LT(std::abs(centsBetween(ours, h.hz)), 5.0) << "at " << h.at;
        // FluidSynth scales the bend range by 1/128 where it means 1/127 of its 127-semitone
        // span: its octave bend falls about 9 cents short.
        EXPECT_LT(std::abs(centsBetween(ours, fluid)), 15.0) << "at " << h.at;
    }
}

// Expression steps 127, 90, 64, 32 on a held note: each step's level against the first, in
// dB, as FluidSynth plays it.
TEST_F(MidiRenderGm, ExpressionStepsFollowFluidSynth) {
    Renders r;
    ASSERT_NO_FATAL_FAILURE(renderBoth({ev(0.0, {0x90, 69, 100}), ev(1.0, {0xB0, 11, 90}),
                                        ev(2.0, {0xB0, 11, 64}), ev(3.0, {0xB0, 11, 32}),
                                        ev(4.0, {0x80, 69, 0})},
                                       r, kOrgan));
    const double oursFull = rmsBetween(r.ours, 0.5, 0.9);
    const double fluidFull = rmsBetween(r.fluid, 0.5, 0.9);
    for (const auto& [at, value] : {std::pair{1.5, 90}, {2.5, 64}, {3.5, 32}}) {
        const double ours = dbOf(rmsBetween(r.ours, at, at + 0.4) / oursFull);
        const double fluid = dbOf(rmsBetween(r.fluid, at, at + 0.4) / fluidFull);
        std::printf("CC11 %d: ours %.2f dB, fluidsynth %.2f dB\n", value, ours, fluid);
        EXPECT_NEAR(ours, fluid, 1.0) << "CC11 " << value;
        EXPECT_NEAR(ours, 40.0 * std::log10(value / 127.0), 0.5) << "CC11 " << value;
    }
}

// Pan 0 and 127 put a note on one side: 40 dB and more down on the other (the zone's own
// slight pan keeps CC10 0 at -49 dB in both; FluidSynth's 127 stops 40 dB down, one step
// short of its hard right).
TEST_F(MidiRenderGm, PanZeroAndFullAreHardLeftAndRight) {
    Renders r;
    ASSERT_NO_FATAL_FAILURE(renderBoth({ev(0.0, {0xB0, 10, 0}), ev(0.1, {0x90, 69, 100}),
                                        ev(1.0, {0x80, 69, 0}), ev(1.5, {0xB0, 10, 127}),
                                        ev(1.6, {0x90, 69, 100}), ev(2.5, {0x80, 69, 0})},
                                       r));
    for (const WavAudio* a : {&r.ours, &r.fluid}) {
        const char* who = a == &r.ours ? "ours" : "fluidsynth";
        const double left = dbOf(rmsOfSide(a->right, 0.4, 0.9) / rmsOfSide(a->left, 0.4, 0.9));
        const double right = dbOf(rmsOfSide(a->left, 1.9, 2.4) / rmsOfSide(a->right, 1.9, 2.4));
        std::printf("%s: CC10 0, right side %.1f dB; CC10 127, left side %.1f dB\n", who, left,
                    right);
        EXPECT_LT(left, -35.0) << who;
        EXPECT_LT(right, -35.0) << who;
    }
}

// CC10 32 and 96 sit half way to each side (7.7 dB between the sides), as in FluidSynth:
// the pan range spans the controller's, not half of it.
TEST_F(MidiRenderGm, PanHalfWayFollowsFluidSynth) {
    Renders r;
    ASSERT_NO_FATAL_FAILURE(renderBoth({ev(0.0, {0xB0, 10, 32}), ev(0.1, {0x90, 69, 100}),
                                        ev(1.0, {0x80, 69, 0}), ev(1.5, {0xB0, 10, 96}),
                                        ev(1.6, {0x90, 69, 100}), ev(2.5, {0x80, 69, 0})},
                                       r));
    for (const auto& [from, value] : {std::pair{0.4, 32}, {1.9, 96}}) {
        const double ours = dbOf(rmsOfSide(r.ours.right, from, from + 0.5) /
                                 rmsOfSide(r.ours.left, from, from + 0.5));
        const double fluid = dbOf(rmsOfSide(r.fluid.right, from, from + 0.5) /
                                  rmsOfSide(r.fluid.left, from, from + 0.5));
        std::printf("CC10 %d: right over left, ours %.2f dB, fluidsynth %.2f dB\n", value, ours,
                    fluid);
        EXPECT_NEAR(ours, fluid, 0.5) << "CC10 " << value;
    }
}

// A key struck twice and let go once: silent after the release, in both renders.
TEST_F(MidiRenderGm, ADoubleStruckKeyEndsWithItsNoteOff) {
    Renders r;
    ASSERT_NO_FATAL_FAILURE(renderBoth({ev(0.0, {0x90, 64, 100}), ev(0.3, {0x90, 64, 100}),
                                        ev(0.6, {0x80, 64, 0}), ev(3.0, {0xB0, 7, 100})},
                                       r));
    const double held = rmsBetween(r.ours, 0.35, 0.55);
    const double lastOurs = lastSoundTime(r.ours.left.data(), r.ours.left.size(), kRate);
    const double lastFluid = lastSoundTime(r.fluid.left.data(), r.fluid.left.size(), kRate);
    std::printf("double-struck key let go at 0.60 s: last sound ours %.3f s, fluidsynth %.3f s\n",
                lastOurs, lastFluid);
    // The piano decays as its font says: about 8 dB down by the time both strikes sound.
    EXPECT_GT(held, 0.004);
    EXPECT_LT(lastOurs, 1.5);
    EXPECT_LT(rmsBetween(r.ours, 1.5, 3.0), 1e-4);
}

// Note-ons between block boundaries start at their own frame.
TEST_F(MidiRenderGm, OnsetsLandOnTheirFrame) {
    const std::vector<uint32_t> ticks = {97, 1203, 2411, 3629};
    std::vector<MidiTestEvent> events = {{0, midiBytes({0xB0, 7, 127})}};
    for (uint32_t t : ticks) {
        events.push_back({t, midiBytes({0x90, 69, 127})});
        events.push_back({t + 240, midiBytes({0x80, 69, 0})});
    }
    Renders r;
    ASSERT_NO_FATAL_FAILURE(renderBoth(events, r));
    const std::vector<std::size_t> ours = soundStarts(r.ours.left, kRate, 0.05, 1e-5f);
    const std::vector<std::size_t> fluid = soundStarts(r.fluid.left, kRate, 0.05, 1e-5f);
    ASSERT_EQ(ours.size(), ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const double frame = secondsOf(ticks[i]) * kRate;
        const double oursError = double(ours[i]) - frame;
        const double fluidError = i < fluid.size() ? double(fluid[i]) - frame : NAN;
        std::printf("onset at frame %.1f: ours %+.1f frames, fluidsynth %+.1f frames\n", frame,
                    oursError, fluidError);
        // The first frame of a note is its envelope's zero; the next one is heard.
        EXPECT_GE(oursError, -0.5);
        EXPECT_LE(oursError, 2.0);
    }
}

// A dense song on a real GM font at the default gain: the peak stays below the limiter's knee
// (0.85, -1.4 dBFS), so the limiter does not act and the peak is below -1 dBFS.
TEST(MidiRenderGmLevel, ADenseSongPeaksBelowMinusOneDbfsAtTheDefaultGain) {
    if (!fileExists(kLargeGmFont)) GTEST_SKIP() << kLargeGmFont << " is not installed";
    TempDir dir;
    // Eight melodic channels of loud five-note chords on brass, strings, organ and piano, with
    // drums on channel 10, every channel at full volume and expression.
    std::vector<MidiTestEvent> events;
    const int programs[] = {0, 16, 19, 48, 56, 61, 30, 33};
    for (int c = 0; c < 8; ++c) {
        events.push_back({0, midiBytes({0xB0 | c, 7, 127})});
        events.push_back({0, midiBytes({0xC0 | c, programs[c]})});
    }
    events.push_back({0, midiBytes({0xB9, 7, 127})});
    for (int bar = 0; bar < 4; ++bar) {
        const uint32_t t = uint32_t(bar * 1920);
        for (int c = 0; c < 8; ++c)
            for (int k : {48, 52, 55, 60, 64}) {
                events.push_back({t, midiBytes({0x90 | c, k + (c % 3) * 12 - 12, 127})});
                events.push_back({t + 1800, midiBytes({0x80 | c, k + (c % 3) * 12 - 12, 0})});
            }
        for (int beat = 0; beat < 8; ++beat)
            for (int k : {36, 38, 42, 49})
                events.push_back({t + uint32_t(beat * 240), midiBytes({0x99, k, 127})});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiTestEvent& a, const MidiTestEvent& b) { return a.tick < b.tick; });
    FILE* f = std::fopen(dir.file("dense.mid").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string bytes = song(events);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    WavAudio ours;
    ASSERT_NO_FATAL_FAILURE(
        renderOurs(dir, fontFolder(dir, kLargeGmFont), dir.file("dense.mid"), {}, ours));
    const double peak = std::max(peakOf(ours.left.data(), ours.left.size()),
                                 peakOf(ours.right.data(), ours.right.size()));
    std::printf("dense song at the default gain: peak %.2f dBFS\n", dbOf(peak));
    if (haveFluidSynth()) {
        WavAudio fluid;
        ASSERT_NO_FATAL_FAILURE(renderFluid(dir, kLargeGmFont, dir.file("dense.mid"), fluid));
        const double fluidPeak = std::max(peakOf(fluid.left.data(), fluid.left.size()),
                                          peakOf(fluid.right.data(), fluid.right.size()));
        std::printf("the same song in fluidsynth -g 0.2 (reverb and chorus off): peak %.2f dBFS\n",
                    dbOf(fluidPeak));
    }
    EXPECT_LT(peak, 0.85);
    EXPECT_GT(dbOf(peak), -20.0);  // and still a healthy level
}

}  // namespace
