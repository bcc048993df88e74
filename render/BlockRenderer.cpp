/*
 * Turns one block of playing voices into interleaved stereo output. Voices sound into the bus of
 * their channel, the strips process those buses in place and add them to the mix and the reverb
 * send, the reverb's return joins the mix, and the master chain writes the result. The stages must
 * run in this order, since each reads what the one before it left in the shared buffers.
 */
#include "render/BlockRenderer.h"

#include <algorithm>

#include "render/ChannelStrip.h"
#include "render/PitchModulation.h"
#include "render/SoundFontVoice.h"
#include "render/VoiceSynthesis.h"

namespace veldrun {

namespace {

constexpr float kReverbMinLevel = 0.001f;  // at or below, the reverb does not run at all

void zero(float* p, int n) { std::fill(p, p + n, 0.0f); }

}  // namespace

// Leaves the send buffers alone: renderBlockStages zeroes those itself.
void clearBlockBuffers(BlockBuffers& b, int n) {
    for (int c = 1; c <= veldrun::kChannelCount; ++c) {
        zero(b.busLeft[c], n);
        zero(b.busRight[c], n);
    }
    zero(b.mixLeft, n);
    zero(b.mixRight, n);
}

int renderBlockStages(BlockBuffers& b, BlockRenderState s, int n, double sampleRate,
                       float reverbLevel, const MasterSettings& settings, float* out) {
    double pitchFactor[veldrun::kChannelStripCount];
    double bendFactor[veldrun::kChannelStripCount];
    pitchFactor[0] = bendFactor[0] = 1.0;
    // Runs once per channel and block, voices or not, so all voices of a channel share one factor.
    for (int c = 1; c <= veldrun::kChannelCount; ++c) {
        pitchFactor[c] = advanceChannelPitchFactor(s.strips[c], n, sampleRate, &bendFactor[c]);
    }

    for (int i = 0; i < s.voiceCount; ++i) {
        ActiveSampleVoice& v = s.voices[i];
        if (!v.active) continue;
        // Keeps the bus index in range: channel 0 plays on 1, channel 20 on 16.
        const int c = std::clamp(v.channel, 1, veldrun::kChannelCount);
        // A voice timed to start within this block sounds from its frame on.
        const int wait = std::min(v.startDelayFrames, n);
        // With a delay of 1500 and blocks of 512, two blocks pass silently (988, then 476 left);
        // the third starts at frame 476 and renders 36 frames.
        v.startDelayFrames -= wait;
        if (wait >= n) continue;
        // SoundFont voices take the strip's bend, and their vibrato from their modulators.
        if (v.soundFontModel)
            renderSoundFontVoice(v, b.busLeft[c] + wait, b.busRight[c] + wait, n - wait,
                                 sampleRate, bendFactor[c],
                                 s.midiChannels ? s.midiChannels[c] : MidiChannelState{});
        else
            renderVoice(v, b.busLeft[c] + wait, b.busRight[c] + wait, n - wait, sampleRate,
                        pitchFactor[c]);
    }

    // The strips add into the send, so it must start from zero.
    zero(b.sendLeft, n);
    zero(b.sendRight, n);
    ChannelDspState* strips[veldrun::kChannelCount];
    float* busLeft[veldrun::kChannelCount];
    float* busRight[veldrun::kChannelCount];
    for (int c = 1; c <= veldrun::kChannelCount; ++c) {
        // Channel c moves to entry c - 1, because processChannelStrips counts from 0.
        strips[c - 1] = &s.strips[c];
        busLeft[c - 1] = b.busLeft[c];
        busRight[c - 1] = b.busRight[c];
    }
    processChannelStrips(strips, busLeft, busRight, veldrun::kChannelCount, n, sampleRate,
                         b.mixLeft, b.mixRight, b.sendLeft, b.sendRight);

    if (reverbLevel > kReverbMinLevel) {
        // Works in place: afterwards the send buffers hold the return, no longer the send.
        s.reverb.processStereo(b.sendLeft, b.sendRight, n);
        for (int i = 0; i < n; ++i) {
            b.mixLeft[i] += b.sendLeft[i] * reverbLevel;
            b.mixRight[i] += b.sendRight[i] * reverbLevel;
        }
    }

    return processMasterBus(s.master, settings, b.mixLeft, b.mixRight, n, out);
}

}  // namespace veldrun
