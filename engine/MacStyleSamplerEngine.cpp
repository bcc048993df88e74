#include "engine/MacStyleSamplerEngine.h"

MacStyleSamplerEngine::MacStyleSamplerEngine(const std::string& factoryBankDir)
    : voices(veldrun::kVoicePoolSize), channelStrips(veldrun::kChannelStripCount) {
    reverb.setSampleRate(veldrun::kDefaultSampleRate);
    retiredSamples.reserve(2 * veldrun::kVoicePoolSize);
    if (!factoryBankDir.empty()) setJsonDir(factoryBankDir);
}

void MacStyleSamplerEngine::reportDiagnostic(const std::string& line) const {
    if (diagnosticSink) diagnosticSink(line);
}

void MacStyleSamplerEngine::freeRetiredSamples() {
    if (!samplesRetired.load()) return;
    std::vector<SampleRef> toFree;
    toFree.reserve(retiredSamples.capacity());  // sized before the lock; no allocation under it
    {
        std::lock_guard<EngineMutex> lock(engineMutex);
        for (SampleRef& sample : retiredSamples) toFree.push_back(std::move(sample));
        retiredSamples.clear();  // keeps the capacity for the audio thread
        samplesRetired.store(false);
    }
    // toFree lets go of the buffers here, with the lock released.
}
