#include "commands/StepFields.h"

#include <utility>

#include "engine/FileNeeds.h"
#include "engine/SamplerEngine.h"

namespace veldrun {

VoiceNoteRequest readVoiceStepFields(const CommandFields& f, std::size_t first) {
    VoiceNoteRequest r;
    r.channel = clampInt(intAt(f, first), 1, kChannelCount);
    r.voiceName = f[first + 1];
    r.note = intAt(f, first + 2);
    r.velocity = clampInt(intAt(f, first + 3), 1, 127);
    // Infinities meet the clamps further on: an infinite duration holds until the note-off,
    // an infinite gain reaches the voice's gain cap, an infinite pan the far side.
    r.durationSec = realAt(f, first + 4);
    r.gain = toFloatSaturated(realAt(f, first + 5));
    r.panOffset = toFloatSaturated(realAt(f, first + 6));
    r.drum = flagAt(f, first + 7);
    r.drumOffset = intAt(f, first + 8);
    return r;
}

bool voiceNameWithinCap(SamplerEngine& engine, const VoiceName& name) {
    if (!name.overCap) return true;
    engine.reportProblem(voiceNameCapProblem(name));
    return false;
}

int resolveVoiceNote(SamplerEngine& engine, std::unique_lock<EngineMutex>& lock,
                     const VoiceNoteRequest& request, const VoiceName& name, NoteVoices& voices) {
    FileNeeds manifest;
    manifest.voices.push_back(
        {&name, request.drum, engine.searchManifestFallbackReleasingLock(lock, name, request.drum)});
    engine.fetchFilesReleasingLock(lock, manifest);
    VoiceNotePlan plan;
    if (engine.planVoiceNoteUnlocked(request, name, plan, &manifest.voices[0].fallback) == 0)
        return 0;
    FileNeeds samples;
    for (int i = 0; i < plan.count; ++i)
        samples.samples.push_back(plan.zones[static_cast<std::size_t>(i)].sample);
    engine.fetchFilesReleasingLock(lock, samples);
    return engine.voicesFromPlanUnlocked(plan, voices);
}

int resolveVoiceNote(SamplerEngine& engine, std::unique_lock<EngineMutex>& lock,
                     const VoiceNoteRequest& request, NoteVoices& voices) {
    return resolveVoiceNote(engine, lock, request, readVoiceName(request.voiceName), voices);
}

const std::string& readZoneStepFields(const CommandFields& f, std::size_t first,
                                      VoiceStart& start) {
    start.channel = clampInt(intAt(f, first), 1, kChannelCount);
    // Infinities meet the voice start's clamps: the pitch step cap, the release range, the
    // gain cap and the far side for pan; an infinite duration holds until the note-off.
    start.pitchRatio = saturatedRealAt(f, first + 2);
    start.sampleStart = intAt(f, first + 3);
    start.sampleEnd = intAt(f, first + 4);
    start.loopStart = intAt(f, first + 5);
    start.loopEnd = intAt(f, first + 6);
    start.durationSec = realAt(f, first + 7);
    start.releaseSec = realAt(f, first + 8);
    start.gain = toFloatSaturated(realAt(f, first + 9));
    start.pan = toFloatSaturated(realAt(f, first + 10));
    start.exclusiveGroup = intAt(f, first + 11);
    start.note = 0;
    return f[first + 1];
}

void startNoteUnlocked(SamplerEngine& engine, NoteVoices& voices) {
    for (int i = 0; i < voices.count; ++i) {
        VoiceToStart& voice = voices.voices[static_cast<std::size_t>(i)];
        engine.startVoiceUnlocked(std::move(voice.sample), voice.start);
    }
}

}  // namespace veldrun
