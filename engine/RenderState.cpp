/*
 * Allocates the voice pool and channel strips once, then lends them to the block renderer for each
 * block, so what a block changes in them carries into the next.
 */
#include "engine/RenderState.h"

#include <algorithm>

#include "base/Limits.h"

namespace veldrun {

RenderState::RenderState()
    : voices(veldrun::kVoicePoolSize), channelStrips(veldrun::kChannelStripCount) {
    reverb.setSampleRate(veldrun::kDefaultSampleRate);
}

int RenderState::renderStages(BlockBuffers& buffers, int n, double sampleRate,
                              const MasterSnapshot& master, float* out) {
    // The voice pointer travels with its count; strips and MIDI channels go without one, as both
    // hold kChannelStripCount entries.
    return renderBlockStages(buffers,
                             {voices.data(), static_cast<int>(voices.size()),
                              channelStrips.data(), midiChannels.data(), reverb, masterDspState},
                             n, sampleRate, master.reverbLevel, master.bus, out);
}

int RenderState::activeVoiceCount() const {
    return int(std::count_if(voices.begin(), voices.end(),
                             [](const ActiveSampleVoice& v) { return v.active; }));
}

}  // namespace veldrun
