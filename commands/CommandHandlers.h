#pragma once
// The handler of every command word. Each is called by dispatchCommandLine on a connection
// thread with the split line (field 0 is the word), only once the line has the word's
// minimum field count; each takes the engine mutex itself where it needs it.
#include <string>

#include "commands/CommandFields.h"


namespace veldrun {

class SamplerEngine;

// Global commands.
void handlePanic(SamplerEngine& engine, const CommandFields& f);
void handleNoteOff(SamplerEngine& engine, const CommandFields& f);
void handleKillChannel(SamplerEngine& engine, const CommandFields& f);
void handleSetJsonDir(SamplerEngine& engine, const CommandFields& f);
void handleSetSf2Dir(SamplerEngine& engine, const CommandFields& f);

// Live keyboard.
void handleRawMidi(SamplerEngine& engine, const CommandFields& f);
void handleLiveCfg(SamplerEngine& engine, const CommandFields& f);

// Mixer and effects.
void handlePitchBend(SamplerEngine& engine, const CommandFields& f);
void handleModWheel(SamplerEngine& engine, const CommandFields& f);
void handleMaster(SamplerEngine& engine, const CommandFields& f);
void handleChMix(SamplerEngine& engine, const CommandFields& f);
void handleFxBypass(SamplerEngine& engine, const CommandFields& f);
void handleFx(SamplerEngine& engine, const CommandFields& f);
void handleSpace(SamplerEngine& engine, const CommandFields& f);
void handleMasterDsp(SamplerEngine& engine, const CommandFields& f);
void handleMasterLimiter(SamplerEngine& engine, const CommandFields& f);

// Pattern sequencer.
void handleSeqTempo(SamplerEngine& engine, const CommandFields& f);
void handleSeqClear(SamplerEngine& engine, const CommandFields& f);
void handleSeqQueueClear(SamplerEngine& engine, const CommandFields& f);
void handleSeqAdd(SamplerEngine& engine, const CommandFields& f);
void handleSeqZone(SamplerEngine& engine, const CommandFields& f);
void handleSeqCommit(SamplerEngine& engine, const CommandFields& f);
void handleSeqQueueCommit(SamplerEngine& engine, const CommandFields& f);
void handleSeqStop(SamplerEngine& engine, const CommandFields& f);

// Query words: they return the reply to send back on the connection.
std::string handleListVoices(SamplerEngine& engine, const CommandFields& f);
std::string handleListPresets(SamplerEngine& engine, const CommandFields& f);
std::string handleStatus(SamplerEngine& engine, const CommandFields& f);

// One-shot play.
void handleVoice(SamplerEngine& engine, const CommandFields& f);
void handleZone(SamplerEngine& engine, const CommandFields& f);

}  // namespace veldrun
