#include "commands/StepFields.h"

#include <utility>

#include "engine/SamplerEngine.h"

namespace veldrun {

VoiceStepFields readVoiceStepFields(const CommandFields& f, std::size_t first) {
    VoiceStepFields s;
    s.channel = clampInt(intAt(f, first), 1, kChannelCount);
    s.voice = f[first + 1];
    s.note = intAt(f, first + 2);
    s.velocity = clampInt(intAt(f, first + 3), 1, 127);
    // Infinities meet the clamps further on: an infinite duration holds until the note-off,
    // an infinite gain reaches the voice's gain cap, an infinite pan the far side.
    s.duration = realAt(f, first + 4);
    s.gain = toFloatSaturated(realAt(f, first + 5));
    s.pan = toFloatSaturated(realAt(f, first + 6));
    s.drum = flagAt(f, first + 7);
    s.noteOffset = intAt(f, first + 8);
    return s;
}

FileNeeds fileNeedsOf(const VoiceStepFields& s) {
    FileNeeds needs;
    needs.voiceNotes.push_back({s.channel, s.voice, s.note, s.velocity, s.drum, s.noteOffset});
    return needs;
}

int resolveVoiceStep(SamplerEngine& engine, std::unique_lock<EngineMutex>& lock,
                     const VoiceStepFields& s, NoteEvents& events) {
    engine.fetchFilesReleasingLock(lock, fileNeedsOf(s));
    return engine.resolveVoiceToEventsUnlocked(s.channel, s.voice, s.note, s.velocity,
                                               s.duration, s.gain, s.pan, s.drum, s.noteOffset,
                                               events);
}

const std::string& readZoneStepFields(const CommandFields& f, std::size_t first,
                                      SeqPatternEvent& event) {
    event.channel = clampInt(intAt(f, first), 1, kChannelCount);
    // Infinities meet the voice start's clamps: the pitch step cap, the release range, the
    // gain cap and the far side for pan; an infinite duration holds until the note-off.
    event.pitchRatio = saturatedRealAt(f, first + 2);
    event.sampleStart = intAt(f, first + 3);
    event.sampleEnd = intAt(f, first + 4);
    event.loopStart = intAt(f, first + 5);
    event.loopEnd = intAt(f, first + 6);
    event.durationSec = realAt(f, first + 7);
    event.releaseSec = realAt(f, first + 8);
    event.gain = toFloatSaturated(realAt(f, first + 9));
    event.pan = toFloatSaturated(realAt(f, first + 10));
    event.exclusiveGroup = intAt(f, first + 11);
    event.note = 0;
    return f[first + 1];
}

void startEventUnlocked(SamplerEngine& engine, SeqPatternEvent& event) {
    engine.startEventVoiceUnlocked(event, std::move(event.sample));
}

void startNoteUnlocked(SamplerEngine& engine, NoteEvents& events) {
    for (int i = 0; i < events.count; ++i)
        startEventUnlocked(engine, events.events[static_cast<std::size_t>(i)]);
}

}  // namespace veldrun
