/*
 * Sends state messages to systemd with sd_notify, and does nothing when NOTIFY_SOCKET is not set.
 * The watchdog thread compares the frame counter with its value at the last ping and pings again
 * once it has moved; stop wakes and joins that thread.
 */
#include "engine/ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

namespace veldrun {

namespace {

bool managed() { return std::getenv("NOTIFY_SOCKET") != nullptr; }

}  // namespace

void notifyServiceReady(const std::string& status) {
    if (!managed()) return;
    const std::string message = "READY=1\nSTATUS=" + status;
    sd_notify(0, message.c_str());
}

void notifyServiceStopping() {
    if (managed()) sd_notify(0, "STOPPING=1");
}

ServiceWatchdog::~ServiceWatchdog() { stop(); }

bool ServiceWatchdog::start(const std::atomic<std::uint64_t>& framesRendered) {
    std::uint64_t micros = 0;
    // Zero means that no watchdog is asked for and a negative result that the query failed; no
    // thread starts in either case.
    if (!managed() || sd_watchdog_enabled(0, &micros) <= 0 || micros == 0) return false;
    // Set before the thread exists, as run reads it at once. The counter is kept by address, so it
    // must outlive the thread.
    frames_ = &framesRendered;
    try {
        thread_ = std::thread(&ServiceWatchdog::run, this, micros);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ServiceWatchdog::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ServiceWatchdog::run(std::uint64_t intervalMicros) {
    const auto half = std::chrono::microseconds(intervalMicros / 2);
    std::uint64_t last = frames_->load(std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, half, [this] { return stopping_; })) {
        const std::uint64_t now = frames_->load(std::memory_order_relaxed);
        if (now == last) continue;  // the audio has not moved: let the watchdog run out
        last = now;
        sd_notify(0, "WATCHDOG=1");
    }
}

}  // namespace veldrun
