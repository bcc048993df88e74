#pragma once
// A control thread that frees what the audio thread handed back on the return queues (the
// samples voice starts let go of, the pattern lists queued ones replaced), so they are freed
// even while no command arrives, and never on the audio thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace veldrun {

class SamplerEngine;

// How often the sweeper empties the return queues: well within the blocks their capacities
// hold (base/Limits.h, kReturnedSampleSlots).
constexpr auto kReturnSweepPeriod = std::chrono::milliseconds(10);

class ReturnSweeper {
public:
    ReturnSweeper() = default;
    ~ReturnSweeper();  // stops the thread
    ReturnSweeper(const ReturnSweeper&) = delete;
    ReturnSweeper& operator=(const ReturnSweeper&) = delete;

    // Start-up thread: starts sweeping engine, which must outlive the sweeper's thread.
    void start(SamplerEngine& engine);
    // Control side: stops and joins the thread.
    void stop();

private:
    void run(SamplerEngine& engine);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace veldrun
