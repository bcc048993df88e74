/*
 * Polls the watched counters about once a second and reports those that differ from the value last
 * seen. start() takes the baseline, run() compares and updates it on its own thread, and stop()
 * cuts the wait short and joins.
 */
#include "engine/CounterMonitor.h"

#include <chrono>

namespace veldrun {

CounterMonitor::~CounterMonitor() { stop(); }

void CounterMonitor::start(std::vector<Watched> watched,
                           std::function<void(const std::string&)> report) {
    watched_ = std::move(watched);
    lastSeen_.clear();
    // Counts made before the start are not reported: a counter already at 5 stays silent until it
    // moves.
    for (const Watched& w : watched_) lastSeen_.push_back(w.counter->load(std::memory_order_relaxed));
    report_ = std::move(report);
    stopping_ = false;
    thread_ = std::thread(&CounterMonitor::run, this);
}

void CounterMonitor::stop() {
    {
        // Without the lock, run() could test the flag, miss the notify and sleep on.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CounterMonitor::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
        for (std::size_t i = 0; i < watched_.size(); ++i) {
            const std::uint64_t now = watched_[i].counter->load(std::memory_order_relaxed);
            if (now == lastSeen_[i]) continue;
            lastSeen_[i] = now;
            report_(watched_[i].label + ": " + std::to_string(now));
        }
    }
}

}  // namespace veldrun
