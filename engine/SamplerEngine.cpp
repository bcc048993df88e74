#include "engine/SamplerEngine.h"

namespace veldrun {

SamplerEngine::SamplerEngine(const std::string& factoryBankDir) {
    if (!factoryBankDir.empty()) setJsonDir(factoryBankDir);
}

void SamplerEngine::reportDiagnostic(const std::string& line) const {
    if (diagnosticSink) diagnosticSink(line);
}

void SamplerEngine::freeRetired() { samples.freeRetired(engineMutex); }

}  // namespace veldrun
