#include "engine/SamplerEngine.h"

namespace veldrun {

SamplerEngine::SamplerEngine(const std::string& factoryBankDir) {
    retiredSamples.reserve(veldrun::kRetiredSampleSlots);
    if (!factoryBankDir.empty()) setJsonDir(factoryBankDir);
}

void SamplerEngine::reportDiagnostic(const std::string& line) const {
    if (diagnosticSink) diagnosticSink(line);
}

void SamplerEngine::freeRetired() {
    std::vector<SampleRef> samples;
    samples.reserve(veldrun::kRetiredSampleSlots);  // sized before the lock: no allocation under it
    std::vector<PatternStep> events;
    {
        std::lock_guard<EngineMutex> lock(engineMutex);
        for (SampleRef& sample : retiredSamples) samples.push_back(std::move(sample));
        retiredSamples.clear();  // keeps the capacity for the audio thread
        events.swap(retiredEvents);
    }
    // samples and events are freed here, with the lock released.
}

}  // namespace veldrun
