#include "engine/SampleCache.h"

#include <iterator>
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

bool SampleCache::walkChunkUnlocked(bool first, std::string& resumeAfter, std::size_t& count,
                                    uint64_t& bytes) const {
    auto it = first ? cache.begin() : cache.upper_bound(resumeAfter);
    for (std::size_t n = 0; n < veldrun::kCacheWalkChunk && it != cache.end(); ++n, ++it) {
        ++count;
        if (it->second)
            bytes += (it->second->left.size() + it->second->right.size()) * sizeof(float);
    }
    if (it == cache.end()) return false;
    resumeAfter = std::prev(it)->first;
    return true;
}

}  // namespace veldrun
