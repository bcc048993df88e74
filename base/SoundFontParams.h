#pragma once
// The synthesis parameters of one SoundFont zone, flattened from its preset and instrument:
// every generator in the file's own units, and the modulators that act on the zone (the
// format's default ones included). Carried by a SoundFont zone and by the voice it starts.
#include <array>
#include <cstdint>

namespace veldrun {

// Generator numbers of the SoundFont 2.04 format.
namespace sfgen {
enum : uint16_t {
    kStartAddrsOffset = 0,
    kEndAddrsOffset = 1,
    kStartloopAddrsOffset = 2,
    kEndloopAddrsOffset = 3,
    kStartAddrsCoarseOffset = 4,
    kModLfoToPitch = 5,
    kVibLfoToPitch = 6,
    kModEnvToPitch = 7,
    kInitialFilterFc = 8,
    kInitialFilterQ = 9,
    kModLfoToFilterFc = 10,
    kModEnvToFilterFc = 11,
    kEndAddrsCoarseOffset = 12,
    kModLfoToVolume = 13,
    kChorusEffectsSend = 15,
    kReverbEffectsSend = 16,
    kPan = 17,
    kDelayModLfo = 21,
    kFreqModLfo = 22,
    kDelayVibLfo = 23,
    kFreqVibLfo = 24,
    kDelayModEnv = 25,
    kAttackModEnv = 26,
    kHoldModEnv = 27,
    kDecayModEnv = 28,
    kSustainModEnv = 29,
    kReleaseModEnv = 30,
    kKeynumToModEnvHold = 31,
    kKeynumToModEnvDecay = 32,
    kDelayVolEnv = 33,
    kAttackVolEnv = 34,
    kHoldVolEnv = 35,
    kDecayVolEnv = 36,
    kSustainVolEnv = 37,
    kReleaseVolEnv = 38,
    kKeynumToVolEnvHold = 39,
    kKeynumToVolEnvDecay = 40,
    kInstrument = 41,
    kKeyRange = 43,
    kVelRange = 44,
    kStartloopAddrsCoarseOffset = 45,
    kKeynum = 46,
    kVelocity = 47,
    kInitialAttenuation = 48,
    kEndloopAddrsCoarseOffset = 50,
    kCoarseTune = 51,
    kFineTune = 52,
    kSampleId = 53,
    kSampleModes = 54,
    kScaleTuning = 56,
    kExclusiveClass = 57,
    kOverridingRootKey = 58,
    kEndOper = 60,
};
}  // namespace sfgen

constexpr int kSoundFontGeneratorCount = 61;
// Modulators one zone keeps: the format's defaults plus the file's own, in order; a file's
// modulators past this count are dropped when the zone is flattened.
constexpr int kMaxSoundFontModulators = 24;

// One modulator as the file stores it (sfModList / sfInstModList).
struct SoundFontModulator {
    uint16_t source = 0;        // sfModSrcOper: index, controller flag, direction, polarity, curve
    uint16_t destination = 0;   // generator number
    int16_t amount = 0;         // in the destination's units at full source
    uint16_t amountSource = 0;  // scales amount; 0 reads as 1
    uint16_t transform = 0;     // 0 linear, 2 absolute value
};

struct SoundFontParams {
    // Instrument values plus preset offsets, each summed in 32 bits then kept to 16 bits;
    // the voice clamps each to the format's range when it starts.
    std::array<int16_t, kSoundFontGeneratorCount> generators{};
    std::array<SoundFontModulator, kMaxSoundFontModulators> modulators{};
    int32_t modulatorCount = 0;
    int32_t pitchCorrectionCents = 0;  // from the sample header
};

// The format's default value of every generator (a zone's value before any file says).
inline std::array<int16_t, kSoundFontGeneratorCount> soundFontDefaultGenerators() {
    std::array<int16_t, kSoundFontGeneratorCount> g{};
    g[sfgen::kInitialFilterFc] = 13500;
    for (uint16_t t : {sfgen::kDelayModLfo, sfgen::kDelayVibLfo, sfgen::kDelayModEnv,
                       sfgen::kAttackModEnv, sfgen::kHoldModEnv, sfgen::kDecayModEnv,
                       sfgen::kReleaseModEnv, sfgen::kDelayVolEnv, sfgen::kAttackVolEnv,
                       sfgen::kHoldVolEnv, sfgen::kDecayVolEnv, sfgen::kReleaseVolEnv})
        g[t] = -12000;
    g[sfgen::kKeyRange] = 127 << 8;
    g[sfgen::kVelRange] = 127 << 8;
    g[sfgen::kKeynum] = -1;
    g[sfgen::kVelocity] = -1;
    g[sfgen::kScaleTuning] = 100;
    g[sfgen::kOverridingRootKey] = -1;
    return g;
}

}  // namespace veldrun
