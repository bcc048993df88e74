#include "engine/MacStyleSamplerEngine.h"

MacStyleSamplerEngine::MacStyleSamplerEngine(const std::string& factoryBankDir)
    : voices(veldrun::kVoicePoolSize), channelStrips(veldrun::kChannelStripCount) {
    reverb.setSampleRate(veldrun::kDefaultSampleRate);
    if (!factoryBankDir.empty()) setJsonDir(factoryBankDir);
}

void MacStyleSamplerEngine::reportDiagnostic(const std::string& line) const {
    if (diagnosticSink) diagnosticSink(line);
}
