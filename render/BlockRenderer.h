#pragma once
// Audio path: everything of a block after the pattern step: pitch factors, voices,
// channel strips, reverb return and the master chain.
#include "render/ActiveSampleVoice.h"
#include "base/Limits.h"
#include "base/MidiChannelState.h"
#include "render/ChannelDspState.h"
#include "render/MasterBus.h"
#include "render/StereoFreeverb.h"

namespace veldrun {

// Working storage of one block; lives on the rendering thread's stack (about 152 KiB),
// never on the heap. Only the first n frames of each buffer are used.
struct BlockBuffers {
    float busLeft[veldrun::kChannelStripCount][veldrun::kMaxBlockFrames];  // index 0 unused
    float busRight[veldrun::kChannelStripCount][veldrun::kMaxBlockFrames];
    float mixLeft[veldrun::kMaxBlockFrames];
    float mixRight[veldrun::kMaxBlockFrames];
    float sendLeft[veldrun::kMaxBlockFrames];
    float sendRight[veldrun::kMaxBlockFrames];
};

// Zeroes the channel buses 1..16 and the mix over the first n frames.
void clearBlockBuffers(BlockBuffers& b, int n);

// The shared state one block renders from; all of it under the engine mutex.
struct BlockRenderState {
    ActiveSampleVoice* voices;
    int voiceCount;
    ChannelDspState* strips;  // indexes 0..16; channels 1..16 are rendered
    const MidiChannelState* midiChannels;  // indexes 0..16: what SoundFont modulators read
    StereoFreeverb& reverb;
    MasterDspState& master;
};

// Renders n (1..kMaxBlockFrames) frames into out (interleaved stereo) from buffers already
// cleared by clearBlockBuffers. sampleRate is the output rate in Hz; reverbLevel and
// settings are the block's snapshot of the engine's atomics. Returns how many frames the
// master limiter bent.
int renderBlockStages(BlockBuffers& b, BlockRenderState s, int n, double sampleRate,
                       float reverbLevel, const MasterSettings& settings, float* out);

}  // namespace veldrun
