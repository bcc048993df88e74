#pragma once
// Audio path: one channel strip over its bus for one block.
#include "render/ChannelDspState.h"

namespace veldrun {

// Runs strip s over n frames of its bus (high-pass, low-pass, EQ, compressor, drive,
// chorus, echo, volume and pan) and adds the result into the mix and its post-fader
// send into the reverb send. sampleRate is the output rate in Hz.
void processChannelStrip(ChannelDspState& s, const float* busLeft, const float* busRight, int n,
                         double sampleRate, float* mixLeft, float* mixRight, float* sendLeft,
                         float* sendRight);

// Runs strips[0..count) over n frames of their buses, as processChannelStrip would one
// after another, adding into the mix and the send in that order. The buses are used as
// working space and hold no meaning afterwards.
void processChannelStrips(ChannelDspState* const strips[], float* const busLeft[],
                          float* const busRight[], int count, int n, double sampleRate,
                          float* mixLeft, float* mixRight, float* sendLeft, float* sendRight);

}  // namespace veldrun
