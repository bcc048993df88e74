#pragma once
// The live keyboard's MIDI entry point, and its velocity curves and loudness (apart from
// the engine so the curves can be checked on their own).
#include <cstdint>


namespace veldrun {

class SamplerEngine;

// One MIDI message on the live keyboard, as RAW_MIDI plays it (the channel nibble is
// ignored); any thread but the audio thread, takes the engine mutex.
void handleLiveMidiMessage(SamplerEngine& engine, int32_t status, int32_t data1,
                           int32_t data2);

// Velocity after the curve: 0 linear, 1 soft (exponent 0.65), 2 hard (1.45), 3 fixed.
// value is the note-on's data 2, 1..127; the result is 1..127.
int32_t liveCurveVelocity(int32_t curve, int32_t fixedVelocity, int32_t value);

// Linear note gain for a curved velocity, 0.22..1.05 (single precision).
float liveVelocityGain(int32_t velocity);

}  // namespace veldrun
