#pragma once
// One playable event: a pattern step, a one-shot voice or a resolved live note.
// The members after `channel` are, in order, the arguments of a voice start.
#include <cstdint>

#include "banks/DecodedSampleBuffer.h"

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
};
