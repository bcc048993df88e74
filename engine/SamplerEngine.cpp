/*
 * Passes diagnostic lines to the sink when one is set, notes problems as the command's answer too,
 * and leaves freeing to the sample cache.
 */
#include "engine/SamplerEngine.h"

#include "engine/CommandProblems.h"

namespace veldrun {

SamplerEngine::SamplerEngine(const std::string& factoryBankDir) {
    if (!factoryBankDir.empty()) setJsonDir(factoryBankDir);
}

void SamplerEngine::reportDiagnostic(const std::string& line) const {
    if (diagnosticSink) diagnosticSink(line);
}

void SamplerEngine::reportProblem(const std::string& line) const {
    reportDiagnostic(line);
    noteCommandProblem(line, true);
}

void SamplerEngine::freeRetired() { samples.freeRetired(); }

}  // namespace veldrun
