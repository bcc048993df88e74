#pragma once
// Audio path: evaluating a SoundFont voice's modulators into generator offsets.
#include <array>
#include <cstdint>

#include "base/SoundFontParams.h"

namespace veldrun {

// The channel values a SoundFont voice's modulators read. Until the engine holds a MIDI
// state per channel, every voice reads the General MIDI defaults below.
struct SoundFontChannelSources {
    std::array<uint8_t, 128> controllers{};  // CC values 0..127
    uint16_t pitchWheel = 8192;              // 0..16383, 8192 centre
    uint8_t channelPressure = 0;
    uint8_t pitchWheelSensitivity = 2;       // semitones
};

// Volume (CC7) 100, expression (CC11) 127, pan (CC10) 64, every other controller 0, the
// wheel at its centre with a sensitivity of 2 semitones.
SoundFontChannelSources generalMidiChannelSources();

// The value one modulator source operand gives (-1..1 or 0..1 after its direction,
// polarity and curve) for the note's key and velocity and the channel's values. The
// "no controller" source gives 1; a source the engine does not hold gives its default 0.
double modulatorSourceValue(uint16_t source, int key, int velocity,
                            const SoundFontChannelSources& channel);

// Sums every modulator's output (amount times source times amount source, after its
// transform) into offsets, one per generator, in the generator's units. Modulators whose
// destination is another modulator, or no generator, are left out.
void evaluateModulators(const SoundFontParams& params, int key, int velocity,
                        const SoundFontChannelSources& channel,
                        std::array<float, kSoundFontGeneratorCount>& offsets);

}  // namespace veldrun
