// Real General MIDI fonts played by veldrun-render --midi and by FluidSynth on the same
// notes, one note at a time: the envelope's stage times, the filter's brightness over time,
// and loudness and brightness across velocities, each within a tolerance measured here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ProcessHarness.h"
#include "support/MidiFileWriter.h"
#include "support/TempDir.h"
#include "tools/analysis/AudioAnalysis.h"

using namespace veldrun;
using namespace std::chrono_literals;

namespace {

constexpr double kRate = 44100.0;
constexpr int kTicksPerQuarter = 480;      // at the default 120 bpm: 960 ticks a second
constexpr double kGain = 0.2;              // FluidSynth's default -g, on both renders
constexpr double kLeadIn = 0.1;            // seconds from a slot's program change to its note
constexpr double kEnvelopeHop = 0.005;     // seconds between level readings
constexpr double kEnvelopeWindow = 0.020;  // seconds of RMS in one level reading: a bass period
constexpr double kHeldWindow = 0.050;      // seconds of RMS in a level read while held
constexpr int kSpectrumFrames = 2048;      // about 46 ms, Hann-windowed

// Tolerances, ours against FluidSynth, each a little above the widest gap these notes
// measure (in brackets) and well under what a lost stage, filter or curve makes.
constexpr double kMedianOffsetDb = 0.5;    // level offset of the whole font [0.1 dB]
constexpr double kLevelSpreadDb = 2.0;     // one note's offset from the font's [1.4 dB]
constexpr double kTimeShare = 0.15;        // attack and release, share of FluidSynth's time,
constexpr double kTimeSlackMs = 20.0;      //   plus this [14 %: FluidSynth's decay and release
                                           //   cover 96 dB in their time, the format's 100]
constexpr double kDecayDb = 2.5;           // level under the loudest while held [1.6 dB]
constexpr double kCentroidOctaves = 0.15;  // spectral centroid at one time [0.09 octave]
constexpr double kVelocityDb = 1.5;        // level against velocity 127 [1.0 dB]
constexpr double kVelocityCentroidOctaves = 0.05;  // centroid against velocity 127 [0.01]

uint32_t tickAt(double seconds) { return uint32_t(std::lround(seconds * 960.0)); }

bool haveFluidSynth() { return std::system("command -v fluidsynth >/dev/null 2>&1") == 0; }

// One note on one preset: what the row checks, where it plays, how long it is held.
enum Check : unsigned {
    kAttack = 1,          // time to reach 3 dB under the held note's median level
    kDecay = 2,           // level under the loudest at fixed times while held (decay and sustain)
    kRelease = 4,         // time from the note-off to 40 dB under the level at the note-off
    kBrightness = 8,      // spectral centroid at fixed times after the onset (cutoff over time)
    kVelocityLevel = 16,  // level against the same note at velocity 127
    // Centroid against velocity 127, where the font overrides the velocity-to-cutoff default
    // (with amount 0, in the format's 2.01 form). Where it does not, we follow the format
    // and a soft note is darker; FluidSynth applies no velocity-to-cutoff default at all.
    kVelocityBrightness = 32,
};

struct NoteCase {
    const char* name;
    int channel;  // 9: drums
    int program;
    int key;
    int velocity;
    double hold;  // seconds from note-on to note-off
    double tail;  // seconds after the note-off before the next slot
    unsigned checks;
};

// Seconds after the onset at which brightness and decay are read.
constexpr double kReadTimes[] = {0.05, 0.3, 0.8};

struct Measured {
    double loudestDb = -200.0;  // of the held part, dBFS (10 ms RMS of both sides)
    double attackMs = 0.0;
    double levelAtDb[3] = {};  // at kReadTimes, under the loudest
    double releaseMs = 0.0;
    double centroidHz[3] = {};    // at kReadTimes
    double meanCentroidHz = 0.0;  // over the held part, weighted by level
};

// Both sides' power averaged, as one signal.
std::vector<float> monoPower(const WavAudio& a) {
    std::vector<float> m(a.left.size());
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = std::sqrt(0.5f * (a.left[i] * a.left[i] + a.right[i] * a.right[i]));
    return m;
}

std::vector<float> monoSum(const WavAudio& a) {
    std::vector<float> m(a.left.size());
    for (size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (a.left[i] + a.right[i]);
    return m;
}

double levelDb(const std::vector<float>& power, double at, double window = kEnvelopeWindow) {
    const size_t a = size_t(std::max(0.0, at) * kRate);
    const size_t n = size_t(window * kRate);
    if (a + n > power.size()) return -200.0;
    double sum = 0.0;
    for (size_t i = a; i < a + n; ++i) sum += double(power[i]) * power[i];
    return 10.0 * std::log10(sum / double(n) + 1e-20);
}

void fft(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const std::complex<double> u = x[i + k];
                const std::complex<double> v = x[i + k + len / 2] * wk;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
}

// Amplitude-weighted mean frequency of a Hann-windowed frame starting at `at` seconds.
double centroidHz(const std::vector<float>& x, double at, double* energy = nullptr) {
    const size_t a = size_t(at * kRate);
    if (a + kSpectrumFrames > x.size()) return 0.0;
    std::vector<std::complex<double>> bins(kSpectrumFrames);
    for (int i = 0; i < kSpectrumFrames; ++i)
        bins[size_t(i)] =
            x[a + size_t(i)] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / kSpectrumFrames));
    fft(bins);
    double sum = 0.0, weighted = 0.0;
    for (int k = 1; k < kSpectrumFrames / 2; ++k) {
        const double m = std::abs(bins[size_t(k)]);
        sum += m;
        weighted += m * k * kRate / kSpectrumFrames;
    }
    if (energy) *energy = sum;
    return sum > 0.0 ? weighted / sum : 0.0;
}

struct Signals {
    std::vector<float> power;  // for levels: both sides, whatever their phase
    std::vector<float> mono;   // for spectra
};

Measured measure(const Signals& signals, double onset, const NoteCase& c) {
    const std::vector<float>& power = signals.power;
    const std::vector<float>& mono = signals.mono;
    Measured m;
    const double off = onset + c.hold;
    for (double t = onset; t < off - kEnvelopeWindow; t += kEnvelopeHop)
        m.loudestDb = std::max(m.loudestDb, levelDb(power, t));
    // The attack's goal: the median level of the held note's second half. Layered presets
    // beat by a few dB while held, which makes their loudest moment a matter of chance.
    std::vector<double> late;
    for (double t = onset + 0.5 * c.hold; t < off - kEnvelopeWindow; t += kEnvelopeHop)
        late.push_back(levelDb(power, t));
    std::nth_element(late.begin(), late.begin() + late.size() / 2, late.end());
    const double plateauDb = late.empty() ? m.loudestDb : late[late.size() / 2];
    for (double t = onset; t < off; t += kEnvelopeHop)
        if (levelDb(power, t) >= plateauDb - 3.0) {
            m.attackMs = (t + kEnvelopeWindow - onset) * 1000.0;
            break;
        }
    for (int i = 0; i < 3; ++i) {
        m.levelAtDb[i] = levelDb(power, onset + kReadTimes[i], kHeldWindow) - m.loudestDb;
        m.centroidHz[i] = centroidHz(mono, onset + kReadTimes[i]);
    }
    const double atOff = levelDb(power, off - kEnvelopeWindow);
    m.releaseMs = (c.tail) * 1000.0;
    for (double t = off; t < off + c.tail; t += kEnvelopeHop)
        if (levelDb(power, t) < atOff - 40.0) {
            m.releaseMs = (t + kEnvelopeWindow - off) * 1000.0;
            break;
        }
    double weightSum = 0.0, sum = 0.0;
    for (double t = onset; t + double(kSpectrumFrames) / kRate < off; t += 0.05) {
        double energy = 0.0;
        const double hz = centroidHz(mono, t, &energy);
        sum += hz * energy;
        weightSum += energy;
    }
    m.meanCentroidHz = weightSum > 0.0 ? sum / weightSum : 0.0;
    return m;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// One file with every case in its own slot; returns each note's onset in seconds.
std::vector<double> writeCases(const std::string& path, const std::vector<NoteCase>& cases) {
    std::vector<MidiTestEvent> events;
    std::vector<double> onsets;
    double t = 0.0;
    for (const NoteCase& c : cases) {
        const int status = c.channel;
        events.push_back({tickAt(t), midiBytes({0xC0 | status, c.program})});
        const double on = t + kLeadIn;
        onsets.push_back(on);
        events.push_back({tickAt(on), midiBytes({0x90 | status, c.key, c.velocity})});
        events.push_back({tickAt(on + c.hold), midiBytes({0x80 | status, c.key, 0})});
        t = on + c.hold + c.tail;
    }
    // An event at the end keeps FluidSynth rendering through the last tail.
    events.push_back({tickAt(t), midiBytes({0xB0, 7, 100})});
    std::stable_sort(
        events.begin(), events.end(),
        [](const MidiTestEvent& a, const MidiTestEvent& b) { return a.tick < b.tick; });
    EXPECT_TRUE(writeFile(path, midiFileBytes(kTicksPerQuarter, {midiTrackBody(events)})));
    return onsets;
}

struct FontCase {
    const char* font;
    std::vector<NoteCase> notes;
};

class SoundFontFidelity : public ::testing::TestWithParam<FontCase> {};

TEST_P(SoundFontFidelity, OneNotesFollowFluidSynth) {
    const FontCase& fc = GetParam();
    if (!haveFluidSynth()) GTEST_SKIP() << "fluidsynth is not installed";
    if (access(fc.font, R_OK) != 0) GTEST_SKIP() << fc.font << " is not installed";
    TempDir dir;
    const std::string midi = dir.file("notes.mid");
    const std::vector<double> onsets = writeCases(midi, fc.notes);
    const std::string folder = dir.makeDir("sf2");
    ASSERT_EQ(symlink(fc.font, (folder + "/font.sf2").c_str()), 0);

    // Both renders at once: ours in the background while FluidSynth runs.
    ChildProcess render;
    char gain[32];
    std::snprintf(gain, sizeof gain, "%g", kGain);
    spawnProgram(render, "veldrun-render",
                 {"--midi", midi, "--sf2-dir", folder, "--gain", gain, "--no-reverb", "--no-chorus",
                  "--out", dir.file("ours.wav")},
                 dir.root, SpawnOptions{"", dir.root, "", 0});
    // Float output: 16-bit files are dithered, which would hide where a release ends.
    const std::string command = std::string("fluidsynth -ni -q -R 0 -C 0 -g ") + gain +
                                " -r 44100 -o audio.file.format=float -F '" +
                                dir.file("fluid.wav") + "' '" + fc.font + "' '" + midi +
                                "' >/dev/null 2>&1";
    const int fluidStatus = std::system(command.c_str());
    ASSERT_EQ(waitForExit(render, 120s), 0) << readWholeFile(render.stderrPath);
    ASSERT_EQ(fluidStatus, 0);
    WavAudio ours, fluid;
    ASSERT_TRUE(readWav(dir.file("ours.wav"), ours));
    ASSERT_TRUE(readWav(dir.file("fluid.wav"), fluid));
    const Signals oursSignals{monoPower(ours), monoSum(ours)};
    const Signals fluidSignals{monoPower(fluid), monoSum(fluid)};

    std::vector<Measured> mo, mf;
    for (size_t i = 0; i < fc.notes.size(); ++i) {
        mo.push_back(measure(oursSignals, onsets[i], fc.notes[i]));
        mf.push_back(measure(fluidSignals, onsets[i], fc.notes[i]));
    }
    // The level offset between the renders: the median over the full-velocity notes, taken
    // out before notes are compared. Our strips' balance law leaves a centred voice at unity
    // where FluidSynth's equal-power pan puts it at -3 dB, and a FluidSynth voice plays
    // 1.1 dB over its sample; --midi's gain scale makes up for both.
    std::vector<double> offsets;
    for (size_t i = 0; i < fc.notes.size(); ++i)
        if (fc.notes[i].velocity == 127) offsets.push_back(mo[i].loudestDb - mf[i].loudestDb);
    std::sort(offsets.begin(), offsets.end());
    const double offsetDb = offsets[offsets.size() / 2];
    std::printf("level offset (ours - fluidsynth, median at velocity 127): %+.2f dB\n", offsetDb);
    EXPECT_LT(std::abs(offsetDb), kMedianOffsetDb);

    size_t fullVelocity = 0;
    for (size_t i = 0; i < fc.notes.size(); ++i) {
        const NoteCase& c = fc.notes[i];
        const Measured& o = mo[i];
        const Measured& f = mf[i];
        if (c.velocity == 127) fullVelocity = i;
        std::printf(
            "%-14s vel %3d  level %+5.1f dB  attack %5.0f/%5.0f ms  release %5.0f/%5.0f ms"
            "  decay %5.1f/%5.1f %5.1f/%5.1f %5.1f/%5.1f dB  centroid %5.0f/%5.0f "
            "%5.0f/%5.0f %5.0f/%5.0f Hz\n",
            c.name, c.velocity, o.loudestDb - f.loudestDb - offsetDb, o.attackMs, f.attackMs,
            o.releaseMs, f.releaseMs, o.levelAtDb[0], f.levelAtDb[0], o.levelAtDb[1],
            f.levelAtDb[1], o.levelAtDb[2], f.levelAtDb[2], o.centroidHz[0], f.centroidHz[0],
            o.centroidHz[1], f.centroidHz[1], o.centroidHz[2], f.centroidHz[2]);
        const std::string where =
            std::string(c.name) + " at velocity " + std::to_string(c.velocity);
        if (c.velocity == 127) {
            EXPECT_NEAR(o.loudestDb - f.loudestDb, offsetDb, kLevelSpreadDb) << where;
        }
        if (c.checks & kAttack) {
            EXPECT_NEAR(o.attackMs, f.attackMs, kTimeSlackMs + kTimeShare * f.attackMs) << where;
        }
        if (c.checks & kRelease) {
            EXPECT_NEAR(o.releaseMs, f.releaseMs, kTimeSlackMs + kTimeShare * f.releaseMs) << where;
        }
        for (int t = 1; t < 3 && (c.checks & kDecay); ++t)
            EXPECT_NEAR(o.levelAtDb[t], f.levelAtDb[t], kDecayDb)
                << where << ", " << kReadTimes[t] << " s";
        for (int t = 0; t < 3 && (c.checks & kBrightness); ++t)
            EXPECT_NEAR(std::log2(o.centroidHz[t] / f.centroidHz[t]), 0.0, kCentroidOctaves)
                << where << ", " << kReadTimes[t] << " s";
        if (c.checks & (kVelocityLevel | kVelocityBrightness)) {
            const Measured& o127 = mo[fullVelocity];
            const Measured& f127 = mf[fullVelocity];
            const double oursDb = o.loudestDb - o127.loudestDb;
            const double fluidDb = f.loudestDb - f127.loudestDb;
            const double oursOctaves = std::log2(o.meanCentroidHz / o127.meanCentroidHz);
            const double fluidOctaves = std::log2(f.meanCentroidHz / f127.meanCentroidHz);
            std::printf(
                "%-14s vel %3d against 127: level %+.1f/%+.1f dB, centroid %+.2f/%+.2f octave\n",
                c.name, c.velocity, oursDb, fluidDb, oursOctaves, fluidOctaves);
            EXPECT_NEAR(oursDb, fluidDb, kVelocityDb) << where;
            if (c.checks & kVelocityBrightness) {
                EXPECT_NEAR(oursOctaves, fluidOctaves, kVelocityCentroidOctaves) << where;
            }
        }
    }
}

const FontCase kFluidR3{"/usr/share/sounds/sf2/FluidR3_GM.sf2",
                        {
                            {"piano", 0, 0, 60, 127, 1.5, 1.5, kDecay | kRelease | kBrightness},
                            {"piano", 0, 0, 60, 64, 1.5, 1.5, kVelocityLevel},
                            {"piano", 0, 0, 60, 20, 1.5, 1.5, kVelocityLevel},
                            {"strings", 0, 48, 60, 127, 2.0, 1.5, kAttack | kRelease},
                            {"warm pad", 0, 89, 60, 127, 2.0, 2.5, kAttack | kRelease},
                            {"vibraphone", 0, 11, 60, 127, 1.5, 1.5, kDecay},
                            {"nylon guitar", 0, 24, 48, 127, 1.5, 1.5, kDecay},
                            {"synth bass 1", 0, 38, 36, 127, 1.5, 1.0, kDecay | kBrightness},
                            {"synth bass 2", 0, 39, 36, 127, 1.5, 1.0, kDecay | kBrightness},
                            {"crash cymbal", 9, 0, 49, 127, 0.3, 3.0, kRelease},
                            {"harp", 0, 46, 60, 127, 1.0, 1.0, kDecay | kBrightness},
                            {"harp", 0, 46, 60, 64, 1.0, 1.0, kVelocityLevel | kVelocityBrightness},
                            {"harp", 0, 46, 60, 20, 1.0, 1.0, kVelocityLevel | kVelocityBrightness},
                        }};

const FontCase kTimGM6mb{
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    {
        {"piano", 0, 0, 60, 127, 1.5, 1.5, kDecay | kRelease | kBrightness},
        {"piano", 0, 0, 60, 64, 1.5, 1.5, kVelocityLevel},
        {"piano", 0, 0, 60, 20, 1.5, 1.5, kVelocityLevel},
        // No attack check: two of its layers sound the same C4 on each side, one after a
        // 6 ms pitch blip, so their sum hangs on a fraction of a cycle of phase and swings
        // several dB while the note rises.
        {"strings", 0, 48, 60, 127, 2.5, 1.5, kRelease},
        {"warm pad", 0, 89, 60, 127, 2.0, 2.5, kAttack | kRelease},
        {"vibraphone", 0, 11, 60, 127, 1.5, 1.5, kDecay},
        {"nylon guitar", 0, 24, 48, 127, 1.5, 1.5, kDecay},
        {"synth bass 1", 0, 38, 36, 127, 1.5, 1.0, kDecay | kBrightness},
        {"synth bass 2", 0, 39, 36, 127, 1.5, 1.0, kDecay | kBrightness},
        {"crash cymbal", 9, 0, 49, 127, 0.3, 3.0, kRelease},
        {"french horns", 0, 60, 60, 127, 1.0, 1.0, kAttack | kBrightness},
        {"french horns", 0, 60, 60, 64, 1.0, 1.0, kVelocityLevel | kVelocityBrightness},
        {"french horns", 0, 60, 60, 20, 1.0, 1.0, kVelocityLevel | kVelocityBrightness},
    }};

INSTANTIATE_TEST_SUITE_P(RealFonts, SoundFontFidelity, ::testing::Values(kFluidR3, kTimGM6mb),
                         [](const ::testing::TestParamInfo<FontCase>& info) {
                             return info.index == 0 ? std::string("FluidR3")
                                                    : std::string("TimGM6mb");
                         });

}  // namespace
