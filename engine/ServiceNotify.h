#pragma once
// Tells a service manager (systemd with Type=notify) that the engine is ready, and keeps
// its watchdog fed while the audio advances. Does nothing unless NOTIFY_SOCKET is set.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace veldrun {

// Start-up thread, once the control socket serves: READY=1 with a one-line status.
void notifyServiceReady(const std::string& status);
// Signal thread, at shutdown: STOPPING=1.
void notifyServiceStopping();

// Pings WATCHDOG=1 every half of the interval the manager asks for (WATCHDOG_USEC), as
// long as the engine's frame clock has moved since the last ping: an engine whose audio
// thread is stuck stops feeding the watchdog, and the manager restarts it.
class ServiceWatchdog {
public:
    ServiceWatchdog() = default;
    ~ServiceWatchdog();
    ServiceWatchdog(const ServiceWatchdog&) = delete;
    ServiceWatchdog& operator=(const ServiceWatchdog&) = delete;

    // Start-up thread: starts the thread when the manager asks for a watchdog; false if not.
    bool start(const std::atomic<std::uint64_t>& framesRendered);
    // Control side: stops and joins the thread (it wakes at once).
    void stop();

private:
    void run(std::uint64_t intervalMicros);

    const std::atomic<std::uint64_t>* frames_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace veldrun
