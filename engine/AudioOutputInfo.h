#pragma once
// What the audio output opened, and when the engine started, for STATUS.
//
// Threads: set by the start-up thread before any connection thread runs, then only read
// (by connection threads, without a lock); the audio thread never reads it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace veldrun {

struct AudioOutputInfo {
    std::string description = "none";  // backend and device
    int periodFrames = 0;
    // The output's count of periods it could not deliver in time; null when none is open.
    const std::atomic<uint64_t>* deviceLatePeriods = nullptr;
    const std::chrono::steady_clock::time_point createdAt = std::chrono::steady_clock::now();
};

}  // namespace veldrun
