#pragma once
// The bridge from an audio thread to the engine: every backend's callback lands here.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/Limits.h"

namespace veldrun {

class SamplerEngine;
struct WavRecorder;

// What a backend hands to audioPeriodCallback as its user data.
struct AudioDevice {
    SamplerEngine* engine = nullptr;  // the user data proper
    WavRecorder* recorder = nullptr;          // --record tap; null when not recording
    // The thread of the first callback, for the start-up diagnostics to look at its
    // scheduling; set once by the callback.
    std::atomic<bool> callbackThreadKnown{false};
    pthread_t callbackThread{};
    // Periods the backend could not deliver in time (device underflows, or the null
    // backend's missed deadlines); the audio thread adds, a monitor thread reads.
    std::atomic<std::uint64_t> latePeriods{0};
    // Frames rendered so far by whichever backend runs: the engine's frame clock, which
    // timed MIDI events refer to and the service watchdog watches advance.
    std::atomic<std::uint64_t> framesRendered{0};
    // False while the device is lost and the null backend renders instead: a device
    // callback that still arrives then writes silence and leaves the engine alone.
    std::atomic<bool> deviceRenders{true};
};

// Audio path: renders frameCount interleaved stereo frames into out in consecutive slices
// of at most kCallbackSliceFrames, one render(slicePointer, sliceFrames) call each.
template <class Render>
void renderInSlices(float* out, std::uint32_t frameCount, Render&& render) {
    for (std::uint32_t offset = 0; offset < frameCount;) {
        const std::uint32_t n =
            std::min<std::uint32_t>(frameCount - offset, veldrun::kCallbackSliceFrames);
        render(out + std::size_t(offset) * 2, int(n));
        offset += n;
    }
}

// Audio thread: flushes denormals, renders the buffer through renderAudioBlock (which takes
// the engine mutex per slice) and copies it to the recorder. A null output buffer, device
// or engine renders nothing. input is ignored.
void audioPeriodCallback(AudioDevice* device, float* output, const float* input,
                     std::uint32_t frameCount);

}  // namespace veldrun
