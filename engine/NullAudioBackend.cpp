#include "engine/NullAudioBackend.h"

#include <time.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "engine/SamplerEngine.h"

namespace veldrun {

namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;
// A sleep longer than this many periods (a suspended process, say) restarts the clock
// instead of rendering the missed periods in a burst.
constexpr std::int64_t kMaxLatePeriods = 16;

std::int64_t monotonicNanos() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

void periodLoop(NullAudioBackend* backend) {
    std::vector<float> buffer(std::size_t(backend->periodFrames) * 2);
    const double periodNanos = double(backend->periodFrames) * kNanosPerSecond / backend->sampleRate;
    std::int64_t origin = monotonicNanos();
    std::int64_t period = 0;
    std::int64_t previousStart = 0;
    while (backend->running.load(std::memory_order_relaxed)) {
        // How long each period really lasted, for STATUS: the gap between callback starts.
        const std::int64_t started = monotonicNanos();
        if (previousStart != 0 && backend->device->engine != nullptr)
            backend->device->engine->audioMeters.notePeriodLength(
                std::uint64_t(started - previousStart));
        previousStart = started;
        audioPeriodCallback(backend->device, buffer.data(), nullptr,
                        std::uint32_t(backend->periodFrames));
        ++period;
        // Deadlines are computed from the origin, never from the last wake-up: no drift.
        std::int64_t deadline = origin + std::int64_t(double(period) * periodNanos);
        const std::int64_t now = monotonicNanos();
        if (now > deadline) backend->device->latePeriods.fetch_add(1, std::memory_order_relaxed);
        if (now - deadline > std::int64_t(kMaxLatePeriods * periodNanos)) {
            origin = now;
            period = 0;
            deadline = now;
        }
        timespec wake {};
        wake.tv_sec = time_t(deadline / kNanosPerSecond);
        wake.tv_nsec = long(deadline % kNanosPerSecond);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
        }
    }
}

}  // namespace

bool startNullAudio(NullAudioBackend& backend, AudioDevice* device) {
    backend.device = device;
    backend.running.store(true);
    try {
        backend.thread = std::thread(periodLoop, &backend);
    } catch (const std::system_error&) {
        backend.running.store(false);
        return false;
    }
    return true;
}

void stopNullAudio(NullAudioBackend& backend) {
    backend.running.store(false);
    if (backend.thread.joinable()) backend.thread.join();
}

}  // namespace veldrun
