#pragma once
// The last backend in the search, and the one --audio null asks for: no device, just a
// thread that calls audioPeriodCallback with 128-frame periods at real-time pace, so that the
// engine behaves (patterns advance, voices end) exactly as it would with a sound card.
#include <atomic>
#include <thread>

#include "engine/AudioCallback.h"

namespace veldrun {

struct NullAudioBackend {
    AudioDevice* device = nullptr;
    double sampleRate = veldrun::kDefaultSampleRate;  // Hz
    int periodFrames = veldrun::kDevicePeriodFrames;
    std::atomic<bool> running{false};
    std::thread thread;
};

// Start-up thread: starts the period thread. False when the thread cannot start.
bool startNullAudio(NullAudioBackend& backend, AudioDevice* device);
// Control side: stops and joins the period thread; no callback runs after it returns.
void stopNullAudio(NullAudioBackend& backend);

}  // namespace veldrun
