/*
 * Loads a voice's samples in the background on one worker thread, which takes names from a short
 * queue. request fills the queue and starts the worker, run takes one name at a time, and preload
 * does the reading through the engine. A single condition variable, changed, serves the worker
 * waiting for names, waitIdle waiting for quiet and stop waiting for the end. The preloader's own
 * mutex is released while preload runs, so requests are accepted during a long load.
 */
#include "engine/VoicePreloader.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "banks/SampleLoad.h"
#include "engine/FileNeeds.h"
#include "engine/SamplerEngine.h"

namespace veldrun {

VoicePreloader::~VoicePreloader() {
    {
        // Set under the mutex so that the worker cannot miss the notification between testing
        // stopping and going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (worker.joinable()) worker.join();
}

void VoicePreloader::enable(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    enabled = on;
}

void VoicePreloader::request(const std::string& voiceName) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!enabled || voiceName.empty() || stopping) return;
        if (std::find(pending.begin(), pending.end(), voiceName) != pending.end()) return;
        // With A, B, C and D waiting, E pushes out A. The voice being loaded has already left the
        // queue, so asking for it again queues it again.
        if (pending.size() == kMaxPendingPreloads) pending.pop_front();
        pending.push_back(voiceName);
        if (!worker.joinable()) worker = std::thread([this] { run(); });
    }
    changed.notify_all();
}

void VoicePreloader::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return (pending.empty() && !busy) || stopping; });
}

bool VoicePreloader::stop(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    stopping = true;
    changed.notify_all();
    if (!worker.joinable()) return true;
    // std::thread has no timed join, so workerEnded stands in for one. On a timeout the thread
    // stays joinable for the destructor.
    if (!changed.wait_for(lock, bound, [this] { return workerEnded; })) return false;
    lock.unlock();
    worker.join();
    return true;
}

void VoicePreloader::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !pending.empty() || stopping; });
        if (stopping) {
            workerEnded = true;
            changed.notify_all();
            return;
        }
        const std::string voiceName = std::move(pending.front());
        pending.pop_front();
        // Set in the same hold of the mutex as the pop, so waitIdle cannot find the queue empty
        // while this voice is still to be loaded.
        busy = true;
        lock.unlock();
        preload(voiceName);
        lock.lock();
        busy = false;
        changed.notify_all();
    }
}

// The voice's manifest first (a SoundFont preset needs none), then its zones' samples a
// chunk at a time: each chunk's sample texts are copied under the engine mutex, read with
// it released and published under it. A voice replaced meanwhile (a folder change, a font
// read later) is looked up again for each chunk; a zone seen twice or skipped costs nothing
// but time or a read at its first note.
void VoicePreloader::preload(const std::string& voiceName) {
    const auto started = std::chrono::steady_clock::now();
    std::size_t zoneCount = 0;
    std::size_t cached = 0;
    // Declared outside the lock's block because manifest.voices keeps a pointer to it.
    const VoiceName name = readVoiceName(voiceName);
    {
        std::unique_lock<EngineMutex> lock(engine.engineMutex);
        FileNeeds manifest;
        manifest.voices.push_back(
            {&name, false, engine.searchManifestFallbackReleasingLock(lock, name, false)});
        engine.fetchFilesReleasingLock(lock, manifest);
        const ManifestFallback* fallback = &manifest.voices[0].fallback;
        // With 150 zones the passes cover 0 to 63, 64 to 127 and 128 to 149, and the next, from
        // 192, ends the loop. Testing stopping before each pass limits what a shutdown waits for
        // to the chunk in hand.
        for (std::size_t from = 0; !stopping; from += kPreloadZonesPerHold) {
            const std::vector<SampleZone>* zones =
                engine.findVoiceZonesUnlocked(name, false, fallback);
            if (!zones || from >= zones->size()) break;
            zoneCount = zones->size();
            const std::size_t end = std::min(zones->size(), from + kPreloadZonesPerHold);
            FileNeeds samples;
            samples.samples.reserve(end - from);
            for (std::size_t i = from; i < end; ++i) samples.samples.push_back((*zones)[i].sample);
            engine.fetchFilesReleasingLock(lock, samples);
            // Planned again after the fetch, to count what is in the cache now; a sample shared by
            // two zones counts twice.
            for (const std::string& text : samples.samples)
                if (planSampleLoad(text, engine.library.jsonDir, engine.soundFonts.banks,
                                   engine.samples.cache)
                        .kind == SamplePlan::Kind::Cached)
                    ++cached;
        }
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    engine.reportDiagnostic("live keyboard: " + voiceName + " preloaded, " +
                            std::to_string(cached) + " of " + std::to_string(zoneCount) +
                            " zones' samples in memory, " + std::to_string(ms) + " ms");
}

}  // namespace veldrun
