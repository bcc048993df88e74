// One-note renders of small SoundFonts built here, each row one group of generators or
// modulators, measured on the output against the numbers the SoundFont format gives.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "banks/SampleLoad.h"
#include "base/SoundFontParams.h"
#include "library/VoiceResolution.h"
#include "render/VoicePool.h"
#include "render/VoiceSynthesis.h"
#include "support/Sf2Fonts.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock = 128;
constexpr float kAmplitude = 0.5f;  // of every test sample
// CC7 at its General MIDI default of 100 attenuates every voice by the concave curve:
// 200 log10((127/100)^2) = 41.5 cB.
const double kVolumeDb = -4.152;

double dB(double x) { return 20.0 * std::log10(std::max(x, 1e-12)); }
// Time cents of a duration in seconds; absolute cents of a frequency in Hz.
int tc(double sec) { return static_cast<int>(std::lround(1200.0 * std::log2(sec))); }
int absCents(double hz) { return static_cast<int>(std::lround(1200.0 * std::log2(hz / 8.176))); }

using namespace sfgen;

enum class Wave { Constant, Sine441, Sine4410, Sine1000 };

struct Rendered {
    std::vector<float> left, right;

    // RMS of the left channel over `window` seconds from t, over the sample's amplitude.
    double level(double t, double window = 0.004) const {
        const size_t a = static_cast<size_t>(t * kRate);
        const size_t b = std::min(left.size(), a + static_cast<size_t>(window * kRate));
        double sum = 0.0;
        for (size_t i = a; i < b; ++i) sum += double{left[i]} * left[i];
        const double rms = b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0.0;
        return rms / kAmplitude;
    }
    // As level, for a sine: its RMS times the square root of 2.
    double sineLevel(double t, double window = 0.02) const { return level(t, window) * std::sqrt(2.0); }
    // Frequency from the upward zero crossings within [t0, t1).
    double frequency(double t0, double t1) const {
        int first = -1, last = -1, count = 0;
        for (size_t i = static_cast<size_t>(t0 * kRate) + 1; i < static_cast<size_t>(t1 * kRate) && i < left.size(); ++i) {
            if (left[i - 1] <= 0.0f && left[i] > 0.0f) {
                if (first < 0) first = static_cast<int>(i);
                last = static_cast<int>(i);
                ++count;
            }
        }
        return count > 1 ? (count - 1) * kRate / (last - first) : 0.0;
    }
    // Seconds until the last frame above -100 dB of the sample's amplitude.
    double soundingSec() const {
        for (size_t i = left.size(); i-- > 0;)
            if (std::fabs(left[i]) > 1e-5f * kAmplitude) return static_cast<double>(i + 1) / kRate;
        return 0.0;
    }
};

struct Note {
    int key = 60;
    int velocity = 127;
    double gateSec = 1.0;
    double seconds = 1.5;
};

// A font of one preset over one instrument. The instrument's bags get the sample generator
// appended to their last bag; the sample is `wave` over `frames` points, root key 60.
struct FontCase {
    std::vector<Sf2ZoneGens> instrumentBags{{}};
    std::vector<std::vector<Sf2Mod>> instrumentMods{};
    Wave wave = Wave::Constant;
    int frames = 44100;
    uint32_t loopStart = 100;
    uint32_t loopEnd = 44000;
    std::vector<Sf2Mod> presetMods{};  // of the preset's one zone
};

Rendered play(const FontCase& c, const Note& note) {
    TempDir dir;
    Sf2TestFont font = simpleFont("Case", 0, 0, c.frames);
    Sf2TestSample& s = font.samples[0];
    for (int i = 0; i < c.frames; ++i) {
        double v = kAmplitude;
        if (c.wave == Wave::Sine441) v = kAmplitude * std::sin(2.0 * kPi * i / 100.0);
        if (c.wave == Wave::Sine4410) v = kAmplitude * std::sin(2.0 * kPi * i / 10.0);
        if (c.wave == Wave::Sine1000) v = kAmplitude * std::sin(2.0 * kPi * i * 1000.0 / kRate);
        s.data[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(v * 32767.0));
    }
    s.loopStart = c.loopStart;
    s.loopEnd = c.loopEnd;
    s.originalPitch = 60;
    font.instruments[0].bags = c.instrumentBags;
    font.instruments[0].bags.back().push_back(gen(sf2gen::kSampleId, 0));
    font.instruments[0].bagMods = c.instrumentMods;
    font.presets[0].bagMods = {c.presetMods};
    const std::string path = dir.file("case.sf2");
    EXPECT_TRUE(writeBytes(path, sf2FileBytes(font.lists())));
    Sf2FontSet fonts;
    EXPECT_EQ(fonts.add(path), "");
    const auto zones = fonts.presetZones.find("sf2_0_0");
    if (zones == fonts.presetZones.end() || zones->second.empty()) {
        ADD_FAILURE() << "no zone";
        return {};
    }
    std::map<std::string, SampleRef> cache;
    SampleRef sample = loadOrGetSample(zones->second[0].sample, "", fonts.banks, cache, nullptr);
    EXPECT_NE(sample, nullptr);

    VoiceNoteRequest request;
    request.channel = 5;
    request.voiceName = "SF2:0:0:Case";
    request.note = note.key;
    request.velocity = note.velocity;
    request.durationSec = note.gateSec;
    const VoiceStart start = voiceStartFromZone(zones->second[0], request);
    EXPECT_TRUE(start.soundFontModel);

    std::vector<ActiveSampleVoice> pool(1);
    int cursor = 0;
    EXPECT_TRUE(startVoice(pool.data(), 1, cursor, kRate, sample, start, 1));
    Rendered out;
    const size_t total = static_cast<size_t>(note.seconds * kRate);
    out.left.assign(total, 0.0f);
    out.right.assign(total, 0.0f);
    for (size_t i = 0; i < total; i += kBlock) {
        const int n = static_cast<int>(std::min<size_t>(kBlock, total - i));
        renderVoice(pool[0], out.left.data() + i, out.right.data() + i, n, kRate, 1.0);
    }
    return out;
}

Sf2Mod modulator(uint16_t source, uint16_t destination, int16_t amount, uint16_t amountSource = 0) {
    return Sf2Mod{source, destination, amount, amountSource, 0};
}

struct ModelCase {
    const char* name;
    FontCase font;
    Note note;
    std::function<void(const Rendered&)> check;
};

std::vector<ModelCase> modelCases() {
    return {
        // Delay 0.1 s, attack 0.2 s (linear in amplitude), hold 0.1 s, decay 1 s per 100 dB
        // down to a sustain of 20 dB, release 0.5 s per 100 dB from the gate at 1 s.
        {"VolumeEnvelopeStages",
         {{{gen(kDelayVolEnv, tc(0.1)), gen(kAttackVolEnv, tc(0.2)), gen(kHoldVolEnv, tc(0.1)),
            gen(kDecayVolEnv, tc(1.0)), gen(kSustainVolEnv, 200), gen(kReleaseVolEnv, tc(0.5)),
            gen(kSampleModes, 1)}}},
         {60, 127, 1.0, 1.4},
         [](const Rendered& r) {
             const double top = dB(r.level(0.35));
             EXPECT_NEAR(top, kVolumeDb, 0.1);
             EXPECT_LT(dB(r.level(0.05)) - top, -80.0);                    // delay
             EXPECT_NEAR(r.level(0.198) / r.level(0.35), 0.5, 0.03);       // half the attack
             EXPECT_NEAR(dB(r.level(0.55)) - top, -15.0, 0.5);             // 0.15 s of decay
             EXPECT_NEAR(dB(r.level(0.9)) - top, -20.0, 0.3);              // sustain
             EXPECT_NEAR(dB(r.level(1.2)) - top, -20.0 - 40.0, 1.0);       // 0.2 s of release
         }},
        // The sample waits through the volume envelope's delay: a one-shot second of sample
        // after a 0.5 s delay sounds until 1.5 s, whole.
        {"DelayHoldsTheSample",
         {{{gen(kDelayVolEnv, tc(0.5))}}},
         {60, 127, 2.0, 2.0},
         [](const Rendered& r) { EXPECT_NEAR(r.soundingSec(), 1.5, 0.01); }},
        // Keynum to decay: 100 time cents per key below 60, so key 72 halves the 1 s decay.
        {"KeynumScalesDecay",
         {{{gen(kDecayVolEnv, 0), gen(kKeynumToVolEnvDecay, 100), gen(kSustainVolEnv, 600)}}},
         {72, 127, 1.0, 0.3},
         // 1 ms of attack, then 2000 cB a second: 0.101 s in (the window's middle), -20.2 dB.
         [](const Rendered& r) { EXPECT_NEAR(dB(r.level(0.1)) - kVolumeDb, -20.2, 0.3); }},
        // The release starts where the attack stands: a 1 s attack gated at 0.25 s is at a
        // quarter of full level (-12 dB), and 0.1 s of a 1 s release take 10 dB more.
        {"ReleaseFromTheLevelReached",
         {{{gen(kAttackVolEnv, 0), gen(kReleaseVolEnv, 0)}}},
         {60, 127, 0.25, 0.5},
         [](const Rendered& r) {
             EXPECT_NEAR(dB(r.level(0.248, 0.002)) - kVolumeDb, -12.0, 0.3);
             EXPECT_NEAR(dB(r.level(0.35, 0.002)) - kVolumeDb, -22.0, 0.5);
         }},
        // The modulation envelope holds a full octave of pitch for 0.3 s, then decays at once
        // to a sustain of 0.
        {"ModulationEnvelopeToPitch",
         {{{gen(kModEnvToPitch, 1200), gen(kHoldModEnv, tc(0.3)), gen(kDecayModEnv, tc(0.01)),
            gen(kSustainModEnv, 1000)}},
          {},
          Wave::Sine441},
         {60, 127, 1.0, 0.6},
         [](const Rendered& r) {
             EXPECT_NEAR(r.frequency(0.05, 0.25), 882.0, 4.0);
             EXPECT_NEAR(r.frequency(0.4, 0.55), 441.0, 2.0);
         }},
        // The modulation envelope's attack is convex: 0.15 s into a 1 s attack it stands at
        // 1 - concave(0.85) = 0.657 of its octave (696 Hz), where a linear one would be at
        // 0.15 (489 Hz); at 0.425 s, 1 - concave(0.575) = 0.845 (794 Hz).
        {"ModulationEnvelopeAttackIsConvex",
         {{{gen(kModEnvToPitch, 1200), gen(kAttackModEnv, 0), gen(kHoldModEnv, tc(1.0))}},
          {},
          Wave::Sine441},
         {60, 127, 1.5, 0.5},
         [](const Rendered& r) {
             EXPECT_NEAR(r.frequency(0.14, 0.16), 441.0 * std::exp2(0.657), 8.0);
             EXPECT_NEAR(r.frequency(0.415, 0.435), 441.0 * std::exp2(0.845), 8.0);
         }},
        // Cutoff 1000 Hz, no resonance: a 4410 Hz tone falls to the flat two-pole response,
        // 1 / |1 - r^2 + j sqrt(2) r| at r = 4.41: -25.8 dB.
        {"FilterCutoff",
         {{{gen(kInitialFilterFc, absCents(1000.0))}}, {}, Wave::Sine4410},
         {60, 127, 1.0, 0.3},
         [](const Rendered& r) { EXPECT_NEAR(dB(r.sineLevel(0.1)) - kVolumeDb, -25.8, 1.5); }},
        // initialFilterQ 120 cB: the response at the cutoff stands 12 dB over the flat
        // filter's -3 dB there, and the DC gain falls by half of the 12 dB: +3 dB in all.
        {"FilterResonance",
         {{{gen(kInitialFilterFc, absCents(1000.0)), gen(kInitialFilterQ, 120)}}, {}, Wave::Sine1000},
         {60, 127, 1.0, 0.3},
         [](const Rendered& r) { EXPECT_NEAR(dB(r.sineLevel(0.1)) - kVolumeDb, 3.0, 1.0); }},
        // The modulation envelope sweeps the cutoff: 1000 Hz plus 3 octaves at its peak.
        {"ModulationEnvelopeToCutoff",
         {{{gen(kInitialFilterFc, absCents(1000.0)), gen(kModEnvToFilterFc, 3600),
            gen(kHoldModEnv, tc(0.2)), gen(kDecayModEnv, tc(0.01)), gen(kSustainModEnv, 1000)}},
          {},
          Wave::Sine4410},
         {60, 127, 1.0, 0.5},
         [](const Rendered& r) {
             // 4410 Hz under an 8 kHz cutoff passes (-0.4 dB); under 1 kHz it falls 25.8 dB.
             EXPECT_NEAR(dB(r.sineLevel(0.1)) - kVolumeDb, -0.4, 1.0);
             EXPECT_NEAR(dB(r.sineLevel(0.4)) - kVolumeDb, -25.8, 1.5);
         }},
        // Modulation LFO at 5 Hz, 60 cB to volume: the level falls 6 dB at the LFO's bottom;
        // at its top it stays at full, which an envelope never passes.
        {"ModulationLfoToVolume",
         {{{gen(kFreqModLfo, absCents(5.0)), gen(kModLfoToVolume, 60), gen(kSampleModes, 1)}}},
         {60, 127, 1.0, 1.0},
         [](const Rendered& r) {
             EXPECT_NEAR(dB(r.level(0.05, 0.002)) - kVolumeDb, 0.0, 0.3);   // LFO top
             EXPECT_NEAR(dB(r.level(0.15, 0.002)) - kVolumeDb, -6.0, 0.3);  // LFO bottom
         }},
        // Vibrato LFO at 2 Hz, 100 cents, after a 0.2 s delay.
        {"VibratoLfoToPitch",
         {{{gen(kFreqVibLfo, absCents(2.0)), gen(kVibLfoToPitch, 100), gen(kDelayVibLfo, tc(0.2))}},
          {},
          Wave::Sine441},
         {60, 127, 1.0, 0.8},
         [](const Rendered& r) {
             EXPECT_NEAR(r.frequency(0.02, 0.19), 441.0, 1.5);
             // Around the top (0.325 s), the window averages the triangle to about 97 cents.
             EXPECT_NEAR(1200.0 * std::log2(r.frequency(0.31, 0.34) / 441.0), 97.0, 6.0);
             EXPECT_NEAR(1200.0 * std::log2(r.frequency(0.56, 0.59) / 441.0), -97.0, 6.0);
         }},
        // The default velocity modulator: concave, 960 cB at velocity 0: velocity 64 plays
        // 200 log10((127/64)^2) = 11.9 dB under velocity 127.
        {"VelocityToAttenuation",
         {{{gen(kInitialFilterFc, 13500)}}},
         {60, 64, 1.0, 0.2},
         [](const Rendered& r) { EXPECT_NEAR(dB(r.level(0.1)) - kVolumeDb, -11.91, 0.1); }},
        // A file modulator: velocity through a switch, 200 cB of attenuation at 64 and up.
        // Another: CC7 (100) through a convex curve, 100 cB: 1 - concave(27/127) = 0.957.
        {"FileModulatorCurves",
         {{{}}, {{modulator(2 | (3 << 10), kInitialAttenuation, 200),
                  modulator(0x80 | 7 | (2 << 10), kInitialAttenuation, 100)}}},
         {60, 127, 1.0, 0.2},
         [](const Rendered& r) {
             EXPECT_NEAR(dB(r.level(0.1)) - kVolumeDb, -20.0 - 9.57, 0.15);
         }},
        // An instrument modulator identical to the default velocity one (same sources and
        // destination) replaces it: amount 0 turns velocity attenuation off.
        {"InstrumentModulatorReplacesADefault",
         {{{}}, {{modulator(2 | 0x100 | (1 << 10), kInitialAttenuation, 0)}}},
         {60, 64, 1.0, 0.2},
         [](const Rendered& r) { EXPECT_NEAR(dB(r.level(0.1)) - kVolumeDb, 0.0, 0.05); }},
        // The velocity-to-cutoff default in the form of the format's 2.01 edition (a switch
        // on velocity as its amount source) replaces the default too: at amount 0 a soft note
        // keeps its 8820 Hz cutoff (4410 Hz at -0.3 dB) where the default would bring it to
        // 2.7 kHz (-8.9 dB); velocity 20 is 32.1 dB down.
        {"EarlierFormOfTheVelocityToCutoffDefault",
         {{{gen(kInitialFilterFc, absCents(8820.0))}},
          {{modulator(2 | 0x100, kInitialFilterFc, 0, 2 | 0x100 | (3 << 10))}},
          Wave::Sine4410},
         {60, 20, 1.0, 0.2},
         [](const Rendered& r) { EXPECT_NEAR(dB(r.sineLevel(0.1)) - kVolumeDb, -32.4, 0.5); }},
        // A preset modulator adds its amount to the identical one: 960 + 480 cB at full
        // scale, so velocity 64 plays 1.5 x 11.91 dB down.
        {"PresetModulatorAddsToTheInstruments",
         {{{}}, {}, Wave::Constant, 44100, 100, 44000,
          {modulator(2 | 0x100 | (1 << 10), kInitialAttenuation, 480)}},
         {60, 64, 1.0, 0.2},
         [](const Rendered& r) { EXPECT_NEAR(dB(r.level(0.1)) - kVolumeDb, -17.87, 0.15); }},
        // Address offsets: start 2000 points in, end 5000 points early (mode 0):
        // 44100 - 7000 frames play at the key's own pitch.
        {"AddressOffsets",
         {{{gen(kStartAddrsOffset, 2000), gen(kEndAddrsOffset, -5000)}}},
         {60, 127, 2.0, 1.0},
         [](const Rendered& r) { EXPECT_NEAR(r.soundingSec(), 37100.0 / kRate, 64.0 / kRate); }},
        // Coarse offsets count 32768 points: the loop end moves 32768 - 20000 points back.
        {"CoarseAddressOffsetsAndLoopMode",
         {{{gen(kEndloopAddrsCoarseOffset, -1), gen(kEndloopAddrsOffset, 20000),
            gen(kSampleModes, 1)}}},
         {60, 127, 1.0, 1.6},
         [](const Rendered& r) {
             // Mode 1 loops through the release too; the release (1 ms) ends it.
             EXPECT_GT(r.level(0.9), 0.5);
             EXPECT_NEAR(r.soundingSec(), 1.0, 0.01);
         }},
        // Mode 3 loops while the key is held, then plays on to the sample's end during a
        // long release: loop 100..1000, gate 0.5 s, 44100 - ~1000 frames after it.
        {"SampleModeThreeLeavesTheLoopOnRelease",
         {{{gen(kSampleModes, 3), gen(kReleaseVolEnv, tc(5.0))}}, {}, Wave::Constant, 44100, 100, 1000},
         {60, 127, 0.5, 2.0},
         [](const Rendered& r) {
             EXPECT_GT(r.soundingSec(), 0.5 + 43000.0 / kRate);
             EXPECT_LT(r.soundingSec(), 0.5 + 44100.0 / kRate);
         }},
        // The instrument's global zone lends every generator to its local zones: pan hard
        // left and an attenuation of 100 units (0.04 dB each).
        {"GlobalZoneDefaults",
         {{{gen(kPan, -500), gen(kInitialAttenuation, 100)}, {}}},
         {60, 127, 1.0, 0.2},
         [](const Rendered& r) {
             EXPECT_NEAR(dB(r.level(0.1)) - kVolumeDb, 3.01 - 4.0, 0.1);
             double right = 0.0;
             for (float v : r.right) right = std::max(right, double{std::fabs(v)});
             EXPECT_LT(right, 1e-6);
         }},
        // Pitch generators: an overriding root key of 48 plays key 60 an octave up; a scale
        // tuning of 50 cents per key plays key 72 six semitones up; keynum 72 plays as 72.
        {"OverridingRootKey",
         {{{gen(kOverridingRootKey, 48)}}, {}, Wave::Sine441},
         {60, 127, 1.0, 0.3},
         [](const Rendered& r) { EXPECT_NEAR(r.frequency(0.05, 0.25), 882.0, 3.0); }},
        {"ScaleTuning",
         {{{gen(kScaleTuning, 50)}}, {}, Wave::Sine441},
         {72, 127, 1.0, 0.3},
         [](const Rendered& r) { EXPECT_NEAR(r.frequency(0.05, 0.25), 441.0 * std::sqrt(2.0), 3.0); }},
        {"KeynumAndCoarseTune",
         {{{gen(kKeynum, 72), gen(kCoarseTune, -12)}}, {}, Wave::Sine441},
         {60, 127, 1.0, 0.3},
         [](const Rendered& r) { EXPECT_NEAR(r.frequency(0.05, 0.25), 441.0, 2.0); }},
        // A key 58 semitones under the root steps 1/28.4 frame per frame and keeps its pitch.
        {"FarBelowTheRoot",
         {{{gen(kOverridingRootKey, 118)}}, {}, Wave::Sine4410},
         {60, 127, 1.0, 0.6},
         [](const Rendered& r) {
             EXPECT_NEAR(r.frequency(0.05, 0.55), 4410.0 * std::exp2(-58.0 / 12.0), 2.0);
         }},
    };
}

class SoundFontModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(SoundFontModel, FollowsTheFormatsNumbers) {
    const ModelCase& c = GetParam();
    c.check(play(c.font, c.note));
}

INSTANTIATE_TEST_SUITE_P(Sf2, SoundFontModel, ::testing::ValuesIn(modelCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
