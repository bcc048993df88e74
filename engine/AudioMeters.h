#pragma once
// Meters the audio thread keeps for STATUS: plain atomics, written with relaxed operations
// (no lock, no allocation, no system call on the audio path) and read by a command thread.
// "Window" meters cover the time since the last takeWindow; the late-period count and the
// active-voice count are not reset.
#include <algorithm>
#include <atomic>
#include <cstdint>

namespace veldrun {

// A reader's copy of the meters.
struct AudioMeterReadings {
    int activeVoices = 0;        // voices playing after the latest block
    int mostVoices = 0;          // most voices playing after any block of the window
    double loadMean = 0.0;       // rendering time / period time over the window's callbacks
    double loadWorst = 0.0;      // the largest such fraction of one callback
    uint64_t latePeriods = 0;    // callbacks whose rendering took longer than their period
    float peakLeft = 0.0f;       // largest |sample| of the output, linear (1 = full scale)
    float peakRight = 0.0f;
    uint64_t limitedFrames = 0;  // frames the master limiter bent
    // Longest time from the start of one period callback to the start of the next, in
    // nanoseconds: render time, lock waits and late wake-ups together. Kept by the null
    // backend only; 0 with a device, whose callbacks follow its own clock.
    uint64_t longestPeriodNanos = 0;
};

struct AudioMeters {
    std::atomic<int> activeVoices{0};
    std::atomic<int> mostVoices{0};
    std::atomic<float> peakLeft{0.0f};
    std::atomic<float> peakRight{0.0f};
    std::atomic<uint64_t> limitedFrames{0};
    std::atomic<uint64_t> renderNanos{0};  // summed over the window's callbacks
    std::atomic<uint64_t> periodNanos{0};
    std::atomic<float> worstLoad{0.0f};
    std::atomic<uint64_t> latePeriods{0};
    std::atomic<uint64_t> longestPeriod{0};  // nanoseconds, see AudioMeterReadings

    // Audio thread, after each block: voices playing, the block's output peaks (linear) and
    // the frames its limiter bent.
    void noteBlock(int voices, float blockPeakLeft, float blockPeakRight, int limited) {
        activeVoices.store(voices, std::memory_order_relaxed);
        raise(mostVoices, voices);
        raise(peakLeft, blockPeakLeft);
        raise(peakRight, blockPeakRight);
        if (limited > 0) limitedFrames.fetch_add(uint64_t(limited), std::memory_order_relaxed);
    }

    // Audio thread, after each device callback: how long it rendered and how long its
    // period lasts, in nanoseconds.
    void noteCallback(uint64_t renderedNanos, uint64_t periodLengthNanos) {
        if (periodLengthNanos == 0) return;
        renderNanos.fetch_add(renderedNanos, std::memory_order_relaxed);
        periodNanos.fetch_add(periodLengthNanos, std::memory_order_relaxed);
        raise(worstLoad, float(double(renderedNanos) / double(periodLengthNanos)));
        if (renderedNanos > periodLengthNanos) latePeriods.fetch_add(1, std::memory_order_relaxed);
    }

    // Audio thread (null backend): the time since the previous callback started, in
    // nanoseconds.
    void notePeriodLength(uint64_t nanos) { raise(longestPeriod, nanos); }

    // Command thread: the readings, starting a new window. A block that ends while this
    // runs may count in either window.
    AudioMeterReadings takeWindow() {
        AudioMeterReadings r;
        r.activeVoices = activeVoices.load(std::memory_order_relaxed);
        r.mostVoices = std::max(mostVoices.exchange(0, std::memory_order_relaxed), r.activeVoices);
        r.peakLeft = peakLeft.exchange(0.0f, std::memory_order_relaxed);
        r.peakRight = peakRight.exchange(0.0f, std::memory_order_relaxed);
        r.limitedFrames = limitedFrames.exchange(0, std::memory_order_relaxed);
        const uint64_t rendered = renderNanos.exchange(0, std::memory_order_relaxed);
        const uint64_t period = periodNanos.exchange(0, std::memory_order_relaxed);
        r.loadMean = period > 0 ? double(rendered) / double(period) : 0.0;
        r.loadWorst = worstLoad.exchange(0.0f, std::memory_order_relaxed);
        r.latePeriods = latePeriods.load(std::memory_order_relaxed);
        r.longestPeriodNanos = longestPeriod.exchange(0, std::memory_order_relaxed);
        return r;
    }

private:
    // Only the audio thread raises; a reader's reset racing with it at worst drops one
    // block's value from the new window.
    template <class T>
    static void raise(std::atomic<T>& meter, T value) {
        if (value > meter.load(std::memory_order_relaxed))
            meter.store(value, std::memory_order_relaxed);
    }
};

}  // namespace veldrun
