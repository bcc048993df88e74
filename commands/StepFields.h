#pragma once
// The fields a one-shot command and its pattern-step twin share: VOICE reads them from
// field 1 and SEQ_ADD from field 2 (after its tick); ZONE from field 1 and SEQ_ZONE from
// field 2.
#include <cstddef>
#include <mutex>
#include <string>

#include "base/VoiceStart.h"
#include "commands/CommandFields.h"
#include "engine/EngineMutex.h"
#include "library/VoiceName.h"
#include "library/VoiceResolution.h"

namespace veldrun {

class SamplerEngine;

// One note of a named voice, as the client wrote it (channel and velocity clamped; the note
// offset goes into drumOffset).
VoiceNoteRequest readVoiceStepFields(const CommandFields& f, std::size_t first);

// Command thread, before taking the lock: false, with a diagnostic, when the read voice name
// is over the cap (kMaxVoiceNameBytes); such a name resolves as unknown.
bool voiceNameWithinCap(SamplerEngine& engine, const VoiceName& name);

// Command thread, with the lock held: resolves the request once into a plan of zones, reading
// the voice's manifest and then the plan's samples with the lock released, and returns the
// voices of the plan, one per sounding zone. Returns how many; 0 leaves voices untouched.
// name is request.voiceName read (readVoiceName), which every step of the resolution takes.
int resolveVoiceNote(SamplerEngine& engine, std::unique_lock<EngineMutex>& lock,
                     const VoiceNoteRequest& request, const VoiceName& name, NoteVoices& voices);
// The same for a name chosen with the lock held (a General MIDI program's voice): it is read
// here, once.
int resolveVoiceNote(SamplerEngine& engine, std::unique_lock<EngineMutex>& lock,
                     const VoiceNoteRequest& request, NoteVoices& voices);

// A raw sample step: channel (clamped) and the values after the sample text go into start
// unclamped (the voice start applies its own limits). Returns the sample text.
const std::string& readZoneStepFields(const CommandFields& f, std::size_t first,
                                      VoiceStart& start);

// Command thread, with the lock held: starts the voices of one note, zone after zone, moving
// their samples in.
void startNoteUnlocked(SamplerEngine& engine, NoteVoices& voices);

}  // namespace veldrun
