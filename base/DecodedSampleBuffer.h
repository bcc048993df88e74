#pragma once
// One decoded sample: immutable once built, shared by the cache, events and voices.
#include <cstdint>
#include <memory>
#include <vector>

#include "base/SampleMemory.h"

namespace veldrun {

struct DecodedSampleBuffer {
    std::vector<float> left;    // one value per frame, nominally -1..1
    std::vector<float> right;   // a mono source holds the same values as left
    int32_t channels = 0;       // channel count of the source (1 for SoundFont samples)
    int32_t frames = 0;         // left and right both hold exactly this many values
    double sampleRate = 0.0;    // recorded rate in Hz
    SampleMemoryCharge memory;  // what left and right count against the decoded-sample budget
};

using SampleRef = std::shared_ptr<DecodedSampleBuffer>;

}  // namespace veldrun
