// PANIC, NOTE_OFF, KILL_CHANNEL, SET_JSON_DIR and SET_SF2_DIR.
#include "base/Channels.h"
#include "commands/CommandHandlers.h"
#include "commands/VoiceRelease.h"
#include "engine/SamplerEngine.h"
#include "base/Text.h"

namespace veldrun {

namespace {

// Channel fade (note <= 0) or release of one note; a channel outside 1..16 matches nothing.
void releaseOrFade(SamplerEngine& engine, int32_t channel, int32_t note) {
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    const bool liveChannel = isLiveChannel(channel);
    for (ActiveSampleVoice& v : engine.render.voices) {
        if (!v.active || v.channel != channel) continue;
        if (note <= 0) {
            v.fadeOut = true;
        } else if (v.note == note && !v.fadeOut) {
            releaseVoiceNow(v, liveChannel);
        }
    }
}

}  // namespace

// Command thread, takes the mutex: every voice stops at once, without a fade.
void handlePanic(SamplerEngine& engine, const CommandFields&) {
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    for (ActiveSampleVoice& v : engine.render.voices) v.active = false;
}

// Command thread, takes the mutex. Without a note field (or note <= 0) the channel fades.
void handleNoteOff(SamplerEngine& engine, const CommandFields& f) {
    releaseOrFade(engine, intAt(f, 1), f.size() >= 3 ? intAt(f, 2) : -1);
}

// Command thread, takes the mutex. A field 2 is accepted and has no effect.
void handleKillChannel(SamplerEngine& engine, const CommandFields& f) {
    releaseOrFade(engine, intAt(f, 1), 0);
}

// Command thread, no mutex here: setJsonDir reads the folder without it and takes it to swap
// the new index in, before the next command of the connection runs.
void handleSetJsonDir(SamplerEngine& engine, const CommandFields& f) {
    engine.setJsonDir(trimStr(f[1]));
}

// Command thread, no mutex here: the scan walks and parses without it and takes it briefly
// per file to publish.
void handleSetSf2Dir(SamplerEngine& engine, const CommandFields& f) {
    engine.scanSf2Folder(trimStr(f[1]));
}

}  // namespace veldrun
