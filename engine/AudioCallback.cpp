#include "engine/AudioCallback.h"

#include "engine/MacStyleSamplerEngine.h"
#include "engine/WavRecorder.h"
#include "render/DenormalGuard.h"

void maAudioCallback(AudioDevice* device, float* output, const float* input,
                     std::uint32_t frameCount) {
    (void)input;
    DenormalGuard denormals;
    if (output == nullptr || device == nullptr || device->engine == nullptr) return;
    if (!device->callbackThreadKnown.load(std::memory_order_relaxed)) {
        device->callbackThread = pthread_self();
        device->callbackThreadKnown.store(true, std::memory_order_release);
    }
    MacStyleSamplerEngine& engine = *device->engine;
    renderInSlices(output, frameCount,
                   [&engine](float* slice, int frames) { engine.renderAudioBlock(slice, frames); });
    if (device->recorder != nullptr) device->recorder->push(output, frameCount);
}
