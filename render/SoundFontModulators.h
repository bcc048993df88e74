#pragma once
// Audio path: evaluating a SoundFont voice's modulators into generator offsets.
#include <array>
#include <cstdint>

#include "base/MidiChannelState.h"
#include "base/SoundFontParams.h"

namespace veldrun {

// The format's concave and convex curves over 0..1: concave is the attenuation of a squared
// amplitude over 96 dB (0 at 0, 1 at 1, slow to rise), convex its mirror (quick to rise).
double concaveCurve(double x);
double convexCurve(double x);

// The value one modulator source operand gives (-1..1 or 0..1 after its direction,
// polarity and curve) for the note's key and velocity and the channel's values. The
// "no controller" source gives 1; a source the engine does not hold gives its default 0.
// The pitch wheel reads as centred: the bend, with its range and the channel's tunings,
// reaches every voice of the channel through its strip's pitch.
double modulatorSourceValue(uint16_t source, int key, int velocity,
                            const MidiChannelState& channel);

// Sums every modulator's output (amount times source times amount source, after its
// transform) into offsets, one per generator, in the generator's units. Modulators whose
// destination is another modulator, or no generator, are left out.
void evaluateModulators(const SoundFontParams& params, int key, int velocity,
                        const MidiChannelState& channel,
                        std::array<float, kSoundFontGeneratorCount>& offsets);

}  // namespace veldrun
