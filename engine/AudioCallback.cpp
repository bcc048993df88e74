/*
 * Renders one period for a backend and times it. The engine fills the buffer slice by slice, the
 * meters get the elapsed time, and only then does the frame clock advance and the recorder receive
 * the finished period.
 */
#include "engine/AudioCallback.h"

#include <chrono>

#include "engine/SamplerEngine.h"
#include "engine/WavRecorder.h"
#include "render/DenormalGuard.h"

namespace veldrun {

void audioPeriodCallback(AudioDevice* device, float* output, const float* input,
                     std::uint32_t frameCount) {
    (void)input;
    DenormalGuard denormals;
    if (output == nullptr || device == nullptr || device->engine == nullptr) return;
    if (!device->callbackThreadKnown.load(std::memory_order_relaxed)) {
        device->callbackThread = pthread_self();
        // Released after the plain write above, so a thread that sees the flag through an acquire
        // load also sees the thread id.
        device->callbackThreadKnown.store(true, std::memory_order_release);
    }
    SamplerEngine& engine = *device->engine;
    // steady_clock reads the clock through the vDSO: no system call on the audio path.
    const auto started = std::chrono::steady_clock::now();
    renderInSlices(output, frameCount,
                   [&engine](float* slice, int frames) { engine.renderAudioBlock(slice, frames); });
    const auto rendered = std::chrono::steady_clock::now() - started;
    const double rate = engine.sampleRate.load(std::memory_order_relaxed);
    // Guards the division below; 480 frames at 48000 Hz make a period of 10,000,000 ns.
    if (rate > 0.0)
        engine.audioMeters.noteCallback(
            uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(rendered).count()),
            uint64_t(double(frameCount) * 1e9 / rate));
    device->framesRendered.fetch_add(frameCount, std::memory_order_relaxed);
    if (device->recorder != nullptr) device->recorder->push(output, frameCount);
}

}  // namespace veldrun
