// VOICE and ZONE: one sound started at once, built like a pattern step.
#include "commands/CommandHandlers.h"
#include "commands/StepFields.h"
#include "engine/FileNeeds.h"
#include "engine/SamplerEngine.h"

namespace veldrun {

// Command thread, takes the mutex. A first use reads the manifest and decodes the sample
// with the mutex released, then resolves and starts under it.
void handleVoice(SamplerEngine& engine, const CommandFields& f) {
    const VoiceNoteRequest request = readVoiceStepFields(f, 1);
    const VoiceName name = readVoiceName(request.voiceName);
    if (!voiceNameWithinCap(engine, name)) return;
    std::unique_lock<EngineMutex> lock(engine.engineMutex);
    NoteVoices voices;
    if (resolveVoiceNote(engine, lock, request, name, voices) > 0) startNoteUnlocked(engine, voices);
}

// Command thread, takes the mutex; a sample not cached yet is decoded with it released. The
// voice start applies its own limits to the values.
void handleZone(SamplerEngine& engine, const CommandFields& f) {
    VoiceStart start;
    const std::string& sampleText = readZoneStepFields(f, 1, start);
    FileNeeds needs;
    needs.samples.push_back(sampleText);

    std::unique_lock<EngineMutex> lock(engine.engineMutex);
    engine.fetchFilesReleasingLock(lock, needs);
    if (SampleRef sample = engine.cachedSampleUnlocked(sampleText))
        engine.startVoiceUnlocked(std::move(sample), start);
}

}  // namespace veldrun
