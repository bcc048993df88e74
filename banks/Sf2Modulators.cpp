#include "banks/Sf2Modulators.h"

#include <algorithm>
#include <cstdint>

namespace veldrun {

namespace {

// Source operands: bits 0-6 index, bit 7 MIDI controller, bit 8 negative direction, bit 9
// bipolar, bits 10-15 curve (0 linear, 1 concave, 2 convex, 3 switch).
constexpr uint16_t kVelocity = 2, kChannelPressure = 13, kPitchWheel = 14,
                   kPitchWheelSensitivity = 16;
constexpr uint16_t kController = 0x80, kNegative = 0x100, kBipolar = 0x200, kConcave = 0x400,
                   kSwitch = 0xC00;
// The velocity-to-cutoff default as the format's 2.01 edition gave it: its amount scaled by a
// switch on velocity. Fonts made to that edition (both of Debian's GM fonts among them)
// override the default in this form, nearly always with amount 0 to turn it off.
constexpr uint16_t kVelocityToCutoffSource = kVelocity | kNegative;
constexpr uint16_t kVelocitySwitch201 = kVelocity | kNegative | kSwitch;

constexpr SoundFontModulator kDefaults[] = {
    {kVelocity | kNegative | kConcave, sfgen::kInitialAttenuation, 960, 0, 0},
    {kVelocity | kNegative, sfgen::kInitialFilterFc, -2400, 0, 0},
    {kChannelPressure, sfgen::kVibLfoToPitch, 50, 0, 0},
    {kController | 1, sfgen::kVibLfoToPitch, 50, 0, 0},
    {kController | 7 | kNegative | kConcave, sfgen::kInitialAttenuation, 960, 0, 0},
    // The format lists 1000 (tenths of a percent), which reaches hard left at CC10 32 and
    // hard right at 96. FluidSynth plays 500, so that CC10 spans the pan range from 0 to
    // 127 as MIDI means it; so do we. A font's own identical modulator still replaces it.
    {kController | 10 | kBipolar, sfgen::kPan, 500, 0, 0},
    {kController | 11 | kNegative | kConcave, sfgen::kInitialAttenuation, 960, 0, 0},
    {kPitchWheel | kBipolar, sfgen::kFineTune, 12700, kPitchWheelSensitivity, 0},
};

SoundFontModulator fromFile(const Sf2Mod& m) {
    return {m.sfModSrcOper, m.sfModDestOper, m.modAmount, m.sfModAmtSrcOper, m.sfModTransOper};
}

// The velocity-to-cutoff modulator with no amount source (the current edition's default)
// and with the 2.01 edition's switch are one modulator: a file's either form replaces it.
bool sameAmountSource(const SoundFontModulator& a, const SoundFontModulator& b) {
    if (a.amountSource == b.amountSource) return true;
    const auto either = [&](uint16_t x, uint16_t y) {
        return (a.amountSource == x && b.amountSource == y) ||
               (a.amountSource == y && b.amountSource == x);
    };
    return a.source == kVelocityToCutoffSource && a.destination == sfgen::kInitialFilterFc &&
           either(0, kVelocitySwitch201);
}

bool identical(const SoundFontModulator& a, const SoundFontModulator& b) {
    return a.source == b.source && a.destination == b.destination && sameAmountSource(a, b);
}

SoundFontModulator* findIdentical(SoundFontParams& p, const SoundFontModulator& m) {
    for (int i = 0; i < p.modulatorCount; ++i)
        if (identical(p.modulators[static_cast<size_t>(i)], m))
            return &p.modulators[static_cast<size_t>(i)];
    return nullptr;
}

void append(SoundFontParams& p, const SoundFontModulator& m) {
    if (p.modulatorCount < kMaxSoundFontModulators)
        p.modulators[static_cast<size_t>(p.modulatorCount++)] = m;
}

}  // namespace

void setDefaultModulators(SoundFontParams& params) {
    params.modulatorCount = 0;
    for (const SoundFontModulator& m : kDefaults) append(params, m);
}

void overlayModulators(SoundFontParams& params, const std::vector<Sf2Mod>& mods) {
    for (const Sf2Mod& raw : mods) {
        const SoundFontModulator m = fromFile(raw);
        if (SoundFontModulator* same = findIdentical(params, m)) *same = m;
        else append(params, m);
    }
}

void addPresetModulators(SoundFontParams& params, const std::vector<Sf2Mod>& mods) {
    for (const Sf2Mod& raw : mods) {
        const SoundFontModulator m = fromFile(raw);
        if (SoundFontModulator* same = findIdentical(params, m)) {
            same->amount = static_cast<int16_t>(
                std::clamp(int32_t{same->amount} + m.amount, int32_t{INT16_MIN}, int32_t{INT16_MAX}));
        } else {
            append(params, m);
        }
    }
}

}  // namespace veldrun
