// VOICE and ZONE: one sound started at once, built like a pattern step.
#include "commands/CommandHandlers.h"
#include "commands/StepFields.h"
#include "engine/SamplerEngine.h"

namespace veldrun {

// Command thread, takes the mutex. A first use reads the manifest and decodes the sample
// with the mutex released, then resolves and starts under it.
void handleVoice(SamplerEngine& engine, const CommandFields& f) {
    const VoiceStepFields step = readVoiceStepFields(f, 1);
    std::unique_lock<EngineMutex> lock(engine.engineMutex);
    NoteEvents events;
    if (resolveVoiceStep(engine, lock, step, events) > 0) startNoteUnlocked(engine, events);
}

// Command thread, takes the mutex; a sample not cached yet is decoded with it released. The
// voice start applies its own limits to the values.
void handleZone(SamplerEngine& engine, const CommandFields& f) {
    SeqPatternEvent event;
    const std::string& sampleText = readZoneStepFields(f, 1, event);
    FileNeeds needs;
    needs.samples.push_back(sampleText);

    std::unique_lock<EngineMutex> lock(engine.engineMutex);
    engine.fetchFilesReleasingLock(lock, needs);
    event.sample = engine.cachedSampleUnlocked(sampleText);
    if (event.sample) startEventUnlocked(engine, event);
}

}  // namespace veldrun
