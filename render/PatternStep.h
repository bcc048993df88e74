#pragma once
// One step of a pattern list: a voice to start at a tick.
#include <cstdint>

#include "base/DecodedSampleBuffer.h"
#include "base/VoiceStart.h"

namespace veldrun {

struct PatternStep {
    double tick = 0.0;  // sequencer ticks from the start of its pattern
    // Order of the step in its list among steps of the same tick (the zones of one step share
    // it), so that sorting keeps a step's zones together and in zone order.
    uint64_t stepSerial = 0;
    SampleRef sample;  // shared with the cache and every voice that plays it
    VoiceStart start;
};

}  // namespace veldrun
