#pragma once
// Audio path: one voice rendered into its channel bus for one block.
#include "render/ActiveSampleVoice.h"

namespace veldrun {

// Adds n frames of voice v into busLeft/busRight (the bus of its channel) and advances its
// position, time, envelope and fade; retires it when it ends. pitchFactor is its channel's
// playback-rate multiplier for the block, sampleRate the output rate in Hz.
void renderVoice(ActiveSampleVoice& v, float* busLeft, float* busRight, int n, double sampleRate,
                 double pitchFactor);

}  // namespace veldrun
