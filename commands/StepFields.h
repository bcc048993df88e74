#pragma once
// The fields a one-shot command and its pattern-step twin share: VOICE reads them from
// field 1 and SEQ_ADD from field 2 (after its tick); ZONE from field 1 and SEQ_ZONE from
// field 2.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "commands/CommandFields.h"
#include "engine/EngineMutex.h"
#include "engine/FileNeeds.h"
#include "base/SeqPatternEvent.h"


namespace veldrun {

class SamplerEngine;

// One note of a named voice, as the client wrote it (channel and velocity clamped).
struct VoiceStepFields {
    int32_t channel = 1;
    std::string voice;
    int32_t note = 0;
    int32_t velocity = 1;
    double duration = 0.0;
    float gain = 0.0f;
    float pan = 0.0f;
    bool drum = false;
    int32_t noteOffset = 0;
};
VoiceStepFields readVoiceStepFields(const CommandFields& f, std::size_t first);
FileNeeds fileNeedsOf(const VoiceStepFields& s);

// Command thread, with the lock held: fetches what the step needs with the lock released,
// then resolves it into events, one per sounding zone. Returns how many; 0 leaves events
// untouched.
int resolveVoiceStep(SamplerEngine& engine, std::unique_lock<EngineMutex>& lock,
                     const VoiceStepFields& s, NoteEvents& events);

// A raw sample step: channel (clamped) and the values after the sample text go into event
// unclamped (the voice start applies its own limits). Returns the sample text.
const std::string& readZoneStepFields(const CommandFields& f, std::size_t first,
                                      SeqPatternEvent& event);

// Command thread, with the lock held: starts a voice from event, moving its sample in.
void startEventUnlocked(SamplerEngine& engine, SeqPatternEvent& event);
// Command thread, with the lock held: starts the voices of one note, zone after zone.
void startNoteUnlocked(SamplerEngine& engine, NoteEvents& events);

}  // namespace veldrun
