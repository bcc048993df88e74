#pragma once
// The decoded samples, by sample key, and what the audio thread let go of and a command
// thread frees.
//
// Threads: command threads decode without the lock and publish under it; every member is
// guarded by the engine mutex. The audio thread only appends to the retired lists (a voice
// start's let-go sample, a pattern list a queued one replaced): freeing takes time, which
// must not be spent on the audio thread or while it waits for the lock.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/DecodedSampleBuffer.h"
#include "engine/EngineMutex.h"
#include "render/PatternStep.h"

namespace veldrun {

struct SampleCache {
    // Start-up thread: reserves kRetiredSampleSlots retired samples.
    SampleCache();

    // Control side only (never the audio thread): frees what the audio thread retired,
    // taking mutex (the engine mutex) only to hand it over.
    void freeRetired(EngineMutex& mutex);
    // Under the mutex: one stretch of a walk over the cache, of at most kCacheWalkChunk
    // entries, from the first (first) or after resumeAfter: adds their number to count and
    // their decoded bytes to bytes. False when the walk reached the end; else resumeAfter
    // is the last key walked.
    bool walkChunkUnlocked(bool first, std::string& resumeAfter, std::size_t& count,
                           uint64_t& bytes) const;

    std::map<std::string, SampleRef> cache;  // by sample key
    // Samples whose last reference a voice start let go of (a slot's previous sample, when
    // the cache no longer holds it). The capacity is reserved at construction; when it is
    // full a sample is freed where it is let go.
    std::vector<SampleRef> retiredSamples;
    // A playing list a queued pattern replaced.
    std::vector<PatternStep> retiredEvents;
};

}  // namespace veldrun
