#pragma once
// What the audio block renders: the voice pool, the channel strips, the reverb and the
// master section's running state, with the voice starts' bookkeeping.
//
// Threads: the audio thread renders from it and the pattern step starts voices in it;
// command and MIDI input threads start, release and fade voices and set the strips and the
// reverb. Every member is guarded by the engine mutex.
#include <array>
#include <cstdint>
#include <vector>

#include "base/Limits.h"
#include "base/MidiChannelState.h"
#include "engine/MasterControls.h"
#include "render/ActiveSampleVoice.h"
#include "render/BlockRenderer.h"
#include "render/ChannelDspState.h"
#include "render/MasterBus.h"
#include "render/StereoFreeverb.h"

namespace veldrun {

class RenderState {
public:
    // Start-up thread: kVoicePoolSize idle voices, kChannelStripCount strips, and the reverb
    // tuned for the default output rate.
    RenderState();

    // Audio thread, under the mutex: renders n frames (1..kMaxBlockFrames) of buffers (cleared
    // by clearBlockBuffers) into out at sampleRate Hz; returns the frames the limiter bent.
    int renderStages(BlockBuffers& buffers, int n, double sampleRate,
                     const MasterSnapshot& master, float* out);
    // Under the mutex: how many voices are playing (a walk over the fixed pool).
    int activeVoiceCount() const;

    std::vector<ActiveSampleVoice> voices;        // kVoicePoolSize, never resized
    std::vector<ChannelDspState> channelStrips;   // kChannelStripCount; index = channel, 0 unused
    // The MIDI channels' controllers, bend and program; index = MIDI channel 1..16 (the strip
    // it plays on), 0 unused. The audio thread reads them per block.
    std::array<MidiChannelState, kChannelStripCount> midiChannels{};
    int32_t voiceStealCursor = 0;                 // where the next steal search begins
    StereoFreeverb reverb;
    MasterDspState masterDspState;
    // The id of the latest note start (its voices share it).
    uint64_t lastNoteStartId = 0;
    // Frames rendered since start-up: the clock timed MIDI events are placed on.
    uint64_t framesRendered = 0;
    // The master settings the latest block rendered with (what tests read of a block).
    MasterSnapshot lastBlockMaster;
};

}  // namespace veldrun
