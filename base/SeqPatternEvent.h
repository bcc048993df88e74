#pragma once
// One playable event: a pattern step, a one-shot voice or a resolved live note.
// The members from `channel` to `note` are, in order, the arguments of a voice start.
#include <array>
#include <cstdint>

#include "base/DecodedSampleBuffer.h"
#include "base/Limits.h"

namespace veldrun {

struct SeqPatternEvent {
    double tick = 0.0;           // sequencer ticks from the start of its pattern
    int32_t channel = 10;        // 1..16
    SampleRef sample;            // shared with the cache and every voice that plays it
    double pitchRatio = 1.0;     // playback rate relative to the recorded pitch
    int32_t sampleStart = 0;     // frames
    int32_t sampleEnd = 0;       // frames; 0 plays to the end
    int32_t loopStart = 0;       // frames
    int32_t loopEnd = 0;         // frames
    double durationSec = 0.35;   // gate before the release begins
    double releaseSec = 0.25;
    float gain = 0.8f;           // linear
    float pan = 0.0f;            // -1 .. 1
    int32_t exclusiveGroup = 0;  // 0 = none
    int32_t note = 0;            // MIDI note it was resolved for; 0 for raw zones
    // A SoundFont zone: the voice's step may range 1/64..64 (otherwise 0.1..8), so that one
    // sample stretched over many keys still plays each key's pitch.
    bool wideStepRange = false;
    // 0: the first (or only) zone of its note. 1..kMaxZonesPerNote-1: a further zone of the
    // same note, started right after the zone before it and together with it: the zones of
    // one note never choke or fade each other.
    int32_t zoneOfNote = 0;
    // Order of the step in its pattern list among steps of the same tick (the zones of one
    // step share it), so that sorting keeps a step's zones together and in zone order.
    uint64_t stepSerial = 0;
};

// The events one note of a voice starts: one per sounding zone, zoneOfNote 0, 1, ... in
// zone order. Fixed capacity, so a note's events need no allocation.
struct NoteEvents {
    std::array<SeqPatternEvent, veldrun::kMaxZonesPerNote> events;
    int count = 0;
};

}  // namespace veldrun
