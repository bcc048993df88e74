#pragma once
// Audio path: a channel's pitch factor for one block, from its bend and modulation wheel.
#include "render/ChannelDspState.h"

namespace veldrun {

// Advances the channel's bend and wheel smoothing and its vibrato phase by one block of
// n frames at sampleRate Hz, and returns the playback-rate multiplier of the block.
// When bendFactor is given, it receives the multiplier of the bend alone (no vibrato).
double advanceChannelPitchFactor(ChannelDspState& s, int n, double sampleRate,
                                 double* bendFactor = nullptr);

}  // namespace veldrun
