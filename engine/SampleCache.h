#pragma once
// The decoded samples, by sample key, and the queues on which what the audio thread let go
// of comes back to the control side to be freed.
//
// Threads: command threads decode without the lock and publish under it; the cache is
// guarded by the engine mutex. The return queues are pushed under the engine mutex (by the
// audio thread, and by command threads that start voices) and emptied by control threads
// under returnMutex, without the engine mutex: freeing takes time, which must not be spent
// on the audio thread or while it waits for the lock.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/BoundedQueue.h"
#include "base/DecodedSampleBuffer.h"
#include "base/Limits.h"
#include "render/PatternStep.h"

namespace veldrun {

using ReturnedSamples = BoundedQueue<SampleRef, kReturnedSampleSlots>;
using ReturnedPatternLists = BoundedQueue<std::vector<PatternStep>, kReturnedPatternLists>;

struct SampleCache {
    // Control side only (never the audio thread, never under the engine mutex): frees what
    // the return queues hold, taking returnMutex so that one thread at a time empties them.
    // Bounded by the queues' capacities.
    void freeRetired();
    // Under the mutex: one stretch of a walk over the cache, of at most kCacheWalkChunk
    // entries, from the first (first) or after resumeAfter: adds their number to count and
    // their decoded bytes to bytes. False when the walk reached the end; else resumeAfter
    // is the last key walked.
    bool walkChunkUnlocked(bool first, std::string& resumeAfter, std::size_t& count,
                           uint64_t& bytes) const;

    std::map<std::string, SampleRef> cache;  // by sample key
    // Every sample reference a voice start lets go of (the slot's previous sample), whether
    // or not it is the last one: a copy held on another thread may go at any moment, so the
    // thread that lets go cannot know that it holds the last reference.
    ReturnedSamples returnedSamples;
    // Playing lists a queued pattern replaced.
    ReturnedPatternLists returnedPatternLists;
    // Control side: taken by the thread that empties the return queues.
    std::mutex returnMutex;
};

}  // namespace veldrun
