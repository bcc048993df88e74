#pragma once
// The handler of every command word. Each is called by processCommandLine on a connection
// thread with the split line (field 0 is the word), only once the line has the word's
// minimum field count; each takes the engine mutex itself where it needs it.
#include <string>

#include "commands/CommandFields.h"

class MacStyleSamplerEngine;

namespace veldrun {

// Global commands.
void handlePanic(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleNoteOff(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleKillChannel(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleSetJsonDir(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleSetSf2Dir(MacStyleSamplerEngine& engine, const CommandFields& f);

// Live keyboard.
void handleRawMidi(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleLiveCfg(MacStyleSamplerEngine& engine, const CommandFields& f);

// Mixer and effects.
void handlePitchBend(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleModWheel(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleMaster(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleChMix(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleFxBypass(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleFx(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleSpace(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleMasterDsp(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleMasterLimiter(MacStyleSamplerEngine& engine, const CommandFields& f);

// Pattern sequencer.
void handleSeqTempo(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleSeqClear(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleSeqQueueClear(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleSeqAdd(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleSeqZone(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleSeqCommit(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleSeqQueueCommit(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleSeqStop(MacStyleSamplerEngine& engine, const CommandFields& f);

// Query words: they return the reply to send back on the connection.
std::string handleListVoices(MacStyleSamplerEngine& engine, const CommandFields& f);
std::string handleListPresets(MacStyleSamplerEngine& engine, const CommandFields& f);
std::string handleStatus(MacStyleSamplerEngine& engine, const CommandFields& f);

// One-shot play.
void handleVoice(MacStyleSamplerEngine& engine, const CommandFields& f);
void handleZone(MacStyleSamplerEngine& engine, const CommandFields& f);

}  // namespace veldrun
