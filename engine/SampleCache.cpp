/*
 * Frees what the return queues carry back, and counts the cached samples in stretches, so that a
 * long walk can be split over several holds of the engine mutex.
 */
#include "engine/SampleCache.h"

#include <iterator>
#include <mutex>

#include "base/Limits.h"

namespace veldrun {

void SampleCache::freeRetired() {
    std::lock_guard<std::mutex> lock(returnMutex);
    // The queues cannot hold more than their capacities, so each loop is bounded even while
    // the audio thread pushes.
    SampleRef sample;
    for (std::size_t i = 0; i < ReturnedSamples::kCapacity && returnedSamples.tryPop(sample); ++i)
        sample.reset();
    std::vector<PatternStep> list;
    for (std::size_t i = 0;
         i < ReturnedPatternLists::kCapacity && returnedPatternLists.tryPop(list); ++i)
        list = std::vector<PatternStep>();
}

bool SampleCache::walkChunkUnlocked(bool first, std::string& resumeAfter, std::size_t& count,
                                    uint64_t& bytes) const {
    // The walk resumes by key, not by iterator, so changes to the map between stretches do not
    // break it: after "b" in a, b, c it goes on at c, even if b has gone.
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
