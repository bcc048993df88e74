#include "engine/SampleCache.h"

#include <mutex>
#include <utility>

#include "base/Limits.h"

namespace veldrun {

SampleCache::SampleCache() { retiredSamples.reserve(veldrun::kRetiredSampleSlots); }

void SampleCache::freeRetired(EngineMutex& mutex) {
    std::vector<SampleRef> samples;
    samples.reserve(veldrun::kRetiredSampleSlots);  // sized before the lock: no allocation under it
    std::vector<PatternStep> events;
    {
        std::lock_guard<EngineMutex> lock(mutex);
        for (SampleRef& sample : retiredSamples) samples.push_back(std::move(sample));
        retiredSamples.clear();  // keeps the capacity for the audio thread
        events.swap(retiredEvents);
    }
    // samples and events are freed here, with the lock released.
}

}  // namespace veldrun
