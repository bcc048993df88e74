#pragma once
// What the audio output opened, and when the engine started, for STATUS.
//
// Threads: the description is set by the start-up thread before any connection thread runs,
// then only read (by connection threads, without a lock). The period and the loss flag
// change while the engine runs (a JACK server's new buffer size, a device that vanished)
// and are atomics; the audio thread never reads any of it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace veldrun {

struct AudioOutputInfo {
    std::string description = "none";  // backend and device
    std::atomic<int> periodFrames{0};
    // True while the output is lost and the null backend renders instead; null when the
    // output cannot be lost (before it opens).
    const std::atomic<bool>* lost = nullptr;
    // The output's count of periods it could not deliver in time; null when none is open.
    const std::atomic<uint64_t>* deviceLatePeriods = nullptr;
    const std::chrono::steady_clock::time_point createdAt = std::chrono::steady_clock::now();
};

}  // namespace veldrun
