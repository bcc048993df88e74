#pragma once
// Watches counters that real-time threads bump (late audio periods, dropped MIDI messages)
// and reports each one's new value, at most once a second, from a thread of its own, so
// that the audio and MIDI threads never format or print anything.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veldrun {

class CounterMonitor {
public:
    struct Watched {
        const std::atomic<std::uint64_t>* counter;
        std::string label;  // reported as "<label>: <value>"
    };

    CounterMonitor() = default;
    ~CounterMonitor();  // stops the thread
    CounterMonitor(const CounterMonitor&) = delete;
    CounterMonitor& operator=(const CounterMonitor&) = delete;

    // Start-up thread: starts watching; report is called on the monitor's thread.
    void start(std::vector<Watched> watched, std::function<void(const std::string&)> report);
    // Control side: stops and joins the thread.
    void stop();

private:
    void run();

    std::vector<Watched> watched_;
    std::vector<std::uint64_t> lastSeen_;
    std::function<void(const std::string&)> report_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace veldrun
