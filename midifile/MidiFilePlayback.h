#pragma once
// Plays a MIDI file's channel messages through the General MIDI channel model and renders the
// engine's output between them: each message takes effect at its own sample frame, the block
// in which it falls being split there.
#include <cstdint>
#include <functional>
#include <vector>

#include "midifile/SmfReader.h"

namespace veldrun {

class SamplerEngine;

struct MidiPlaybackOptions {
    double sampleRate = 44100.0;  // Hz; the engine's rate
    int64_t totalFrames = 0;      // frames to render
    bool chorus = true;           // false: chorus sends (CC93) are ignored
};

// Frames rendered at most between two looks at the event list.
constexpr int kMidiPlaybackBlockFrames = 128;

// The frame a message at seconds takes effect at: the nearest sample frame.
int64_t midiEventFrame(double seconds, double sampleRate);

// Resets the channels, then renders opts.totalFrames frames of engine, applying each event
// (in list order) right before the frame midiEventFrame gives it. write receives the
// interleaved stereo frames in order, in pieces of 1..kMidiPlaybackBlockFrames; a false
// return stops the render, and playMidiEvents returns false.
bool playMidiEvents(SamplerEngine& engine, const std::vector<MidiFileEvent>& events,
                    const MidiPlaybackOptions& opts,
                    const std::function<bool(const float* frames, int count)>& write);

}  // namespace veldrun
