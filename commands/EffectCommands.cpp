// FX (one channel strip's effect settings) and SPACE (reverb preset and level).
#include <algorithm>
#include <cmath>

#include "commands/CommandHandlers.h"
#include "engine/SamplerEngine.h"
#include "base/Text.h"

namespace veldrun {

namespace {

// Echo time limits in samples: 100 keeps the echo off its own input, 130000 inside the
// 132300-frame ring.
constexpr double kMinDelaySamples = 100.0;
constexpr double kMaxDelaySamples = 130000.0;

// Drive model names; any other text selects the plain model (1).
int driveModelFromName(const std::string& field) {
    const std::string name = toLowerStr(trimStr(field));
    if (name == "off") return 0;
    if (name == "warm tube") return 2;
    if (name == "distortion") return 3;
    if (name == "clean boost") return 4;
    return 1;
}

struct SpacePreset {
    const char* word;  // found anywhere in the lower-cased name; the first in order wins
    float roomSize, damping, wet, width;
};

constexpr SpacePreset kSpacePresets[] = {
    {"room", 0.36f, 0.65f, 0.58f, 0.75f},      {"studio", 0.36f, 0.65f, 0.58f, 0.75f},
    {"stage", 0.68f, 0.36f, 0.70f, 0.96f},     {"plate", 0.78f, 0.06f, 0.76f, 1.0f},
    {"cathedral", 0.94f, 0.20f, 0.84f, 1.0f},  {"arena", 0.94f, 0.20f, 0.84f, 1.0f},
};
// The reverb's construction defaults, for any other name.
constexpr SpacePreset kDefaultSpace = {"", 0.82f, 0.35f, 0.68f, 1.0f};

const SpacePreset& spacePresetFor(const std::string& name) {
    for (const SpacePreset& p : kSpacePresets)
        if (name.find(p.word) != std::string::npos) return p;
    return kDefaultSpace;
}

}  // namespace

// Command thread, takes the mutex so a block never renders half of the line. Fields 13 to
// 19 are optional; members whose field is missing keep their values.
void handleFx(SamplerEngine& engine, const CommandFields& f) {
    const std::size_t n = f.size();
    const int32_t channel = clampInt(intAt(f, 1), 1, kChannelCount);
    // Echo time: seconds at the output rate now in force, truncated toward zero.
    const double delaySeconds = realAt(f, 10);
    const double delaySamples = std::trunc(clampReal(delaySeconds * engine.sampleRate.load(),
                                                     kMinDelaySamples, kMaxDelaySamples));

    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    ChannelDspState& s = engine.render.channelStrips[channel];
    s.eqLowGain = dbToGainClamped(realAt(f, 2), -12.0, 12.0);
    s.eqMidGain = dbToGainClamped(realAt(f, 3), -12.0, 12.0);
    s.eqHighGain = dbToGainClamped(realAt(f, 4), -12.0, 12.0);
    s.compEnabled = flagAt(f, 5);
    s.compThreshold = dbToGainClamped(realAt(f, 6), -40.0, 0.0);
    s.compRatio = static_cast<float>(clampReal(realAt(f, 7), 1.0, 12.0));
    s.drive = static_cast<float>(clampReal(realAt(f, 8), 0.0, 1.0));
    s.delayMix = static_cast<float>(clampReal(realAt(f, 9), 0.0, 1.0));
    s.delaySamples = static_cast<int>(delaySamples);
    s.delayFeedback = static_cast<float>(clampReal(realAt(f, 11) / 100.0, 0.0, 0.88));
    s.reverbSend = static_cast<float>(clampReal(realAt(f, 12) / 127.0 * 1.35, 0.0, 1.6));
    if (n > 13) s.chorusDepth = static_cast<float>(clampReal(realAt(f, 13) / 127.0, 0.0, 1.2));
    if (n > 14) s.lowpassHz = static_cast<float>(clampReal(realAt(f, 14), 200.0, 16000.0));
    if (n > 15) s.lowpassQ = static_cast<float>(clampReal(realAt(f, 15), 0.5, 12.0));
    if (n > 16) s.highpassHz = static_cast<float>(clampReal(realAt(f, 16), 20.0, 1200.0));
    if (n > 17) s.fxMix = static_cast<float>(clampReal(realAt(f, 17) / 100.0, 0.0, 1.0));
    // Without a model name, any audible drive selects the plain model.
    s.fxType = n > 18 ? driveModelFromName(f[18]) : (s.drive > 0.005f ? 1 : 0);
    if (n > 19) s.bypass = flagAt(f, 19);
}

// Command thread: the level is published with the master settings first, then the mutex
// for the preset.
void handleSpace(SamplerEngine& engine, const CommandFields& f) {
    const std::string name = toLowerStr(trimStr(f[1]));
    const double level = realAt(f, 2) / 127.0;
    const float reverbLevel = level < 0.0 ? 0.0f : static_cast<float>(std::min(level, 1.0) * 1.15);
    engine.master.update([reverbLevel](MasterSnapshot& m) { m.reverbLevel = reverbLevel; });

    const SpacePreset& preset = spacePresetFor(name);
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    engine.render.reverb.roomSize = preset.roomSize;
    engine.render.reverb.damping = preset.damping;
    engine.render.reverb.wet = preset.wet;
    engine.render.reverb.width = preset.width;
    engine.render.reverb.updateCoeffs();
}

}  // namespace veldrun
