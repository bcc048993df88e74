#pragma once
// Puts sounding voices into an engine's pool by hand, for the commands that release or
// fade them.
#include "engine/SamplerEngine.h"

namespace veldrun {

// A voice in the first free slot: active, playing for elapsedSec of a long gate.
inline ActiveSampleVoice& addSoundingVoice(SamplerEngine& engine, int channel, int note,
                                           double elapsedSec = 1.0) {
    for (ActiveSampleVoice& v : engine.render.voices) {
        if (v.active) continue;
        v = ActiveSampleVoice{};
        v.active = true;
        v.channel = channel;
        v.note = note;
        v.elapsedSec = elapsedSec;
        v.durationSec = 3600.0;
        v.releaseSec = 0.5;
        return v;
    }
    return engine.render.voices.front();
}

}  // namespace veldrun
