#pragma once
// The record that carries one voice from a command, a pattern step or a live key to the
// voice pool: how the voice starts, and the sample it plays.
#include <array>
#include <cstdint>

#include "base/DecodedSampleBuffer.h"
#include "base/Limits.h"
#include "base/SoundFontParams.h"

namespace veldrun {

// How one voice starts, besides its sample. The voice start applies its own limits to every
// value, so the record may hold what a client wrote.
struct VoiceStart {
    int32_t channel = 10;        // 1..16; 1 and 2 are the live keyboard's parts
    double pitchRatio = 1.0;     // playback rate relative to the recorded pitch
    int32_t sampleStart = 0;     // frames
    int32_t sampleEnd = 0;       // frames; not beyond the start plays to the end
    int32_t loopStart = 0;       // frames
    int32_t loopEnd = 0;         // frames, exclusive
    double durationSec = 0.35;   // gate before the release begins
    double releaseSec = 0.25;
    float gain = 0.8f;           // linear
    float pan = 0.0f;            // -1 .. 1
    int32_t exclusiveGroup = 0;  // 0 = none
    int32_t note = 0;            // MIDI note it was resolved for; 0 for raw samples
    // A SoundFont zone: the voice's step may range 1/1024..64 (otherwise 0.1..8), so that one
    // sample stretched over many keys still plays each key's pitch.
    bool wideStepRange = false;
    // 0: the first (or only) zone of its note. 1..kMaxZonesPerNote-1: a further zone of the
    // same note, started right after the zone before it and together with it: the zones of
    // one note never choke or fade each other.
    int32_t zoneOfNote = 0;
    // A General MIDI channel's voice: no live-part treatment on channels 1 and 2, and no
    // automatic loop on a SoundFont sample (its zone says whether it loops).
    bool gmChannel = false;
    // Frames of the next block(s) the voice stays silent before it starts: a timed MIDI
    // event lands at its own frame. 0..kMaxStartDelayFrames.
    int32_t startDelayFrames = 0;
    // A SoundFont zone's voice plays with the SoundFont model from these parameters and the
    // note's velocity; pitchRatio then holds the zone's own tuning of the key.
    bool soundFontModel = false;
    int32_t velocity = 0;  // 1..127
    SoundFontParams soundFont;
};

// One voice ready to start.
struct VoiceToStart {
    SampleRef sample;  // shared with the cache and every voice that plays it
    VoiceStart start;
};

// The voices one note starts: one per sounding zone, zoneOfNote 0, 1, ... in zone order.
// Fixed capacity, so a note's voices need no allocation.
struct NoteVoices {
    std::array<VoiceToStart, kMaxZonesPerNote> voices;
    int count = 0;
};

}  // namespace veldrun
