#pragma once
// Loading every sample of a voice chosen for the live keyboard before its first note, on a
// thread of its own, so that the first press of a key reads nothing and sounds as soon as
// the next one does.
//
// Threads: any thread requests (the engine mutex held or not: request takes only the
// preloader's own lock, never the engine mutex); the worker takes the engine mutex as a
// command does and reads with it released (fetchFilesReleasingLock). Decoded samples are
// charged to the decoded-sample budget like any other, so its cap holds.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace veldrun {

class SamplerEngine;

// Voice names waiting at most; a further request drops the oldest waiting one.
constexpr std::size_t kMaxPendingPreloads = 4;
// Zones whose samples one hold of the engine mutex looks up: bounds the work under it.
constexpr std::size_t kPreloadZonesPerHold = 64;

class VoicePreloader {
public:
    explicit VoicePreloader(SamplerEngine& engine) : engine(engine) {}
    // Stops the worker after the zones it is at, and waits for it.
    ~VoicePreloader();
    VoicePreloader(const VoicePreloader&) = delete;
    VoicePreloader& operator=(const VoicePreloader&) = delete;

    // Start-up thread: whether requests load anything. Off (the default), they are ignored:
    // offline renders and tests read only what their notes need, and start no thread.
    void enable(bool on);
    // Any thread: queues voiceName (not when it waits already, or is empty); the worker
    // starts on the first request.
    void request(const std::string& voiceName);
    // Any thread but the worker: waits until no request waits or runs.
    void waitIdle();
    // Any thread but the worker, at shutdown: later requests are ignored, the worker stops
    // after the zones it is at, and is waited for at most bound. True when it has ended and
    // been joined (or never ran); false when it still runs then, left to the destructor, or
    // to the process's exit.
    bool stop(std::chrono::milliseconds bound);

private:
    void run();
    void preload(const std::string& voiceName);

    SamplerEngine& engine;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> pending;  // guarded by mutex
    bool busy = false;                // guarded by mutex: a preload runs
    bool enabled = false;             // guarded by mutex
    bool workerEnded = false;         // guarded by mutex: run() has returned
    std::atomic<bool> stopping{false};
    std::thread worker;  // started by the first request; joined by the destructor
};

}  // namespace veldrun
