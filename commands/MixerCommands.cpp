// PITCH_BEND, MOD_WHEEL, MASTER, CH_MIX, FX_BYPASS, MASTER_DSP and MASTER_LIMITER: each
// converts and clamps its fields and stores them; the renderer reads them at the next block.
#include <algorithm>

#include "commands/CommandHandlers.h"
#include "engine/SamplerEngine.h"

namespace veldrun {

namespace {

// Strip index for a command that clamps its channel field to 1..16.
int32_t clampedChannel(const CommandFields& f) { return clampInt(intAt(f, 1), 1, kChannelCount); }

// Channel 0 stands for the live keyboard's two channels; 1..16 for themselves; others nothing.
template <typename Store>
void forAddressedChannels(SamplerEngine& engine, int32_t channel, Store store) {
    if (channel < 0 || channel > kChannelCount) return;
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    if (channel == 0) {
        store(engine.render.channelStrips[1]);
        store(engine.render.channelStrips[2]);
    } else {
        store(engine.render.channelStrips[channel]);
    }
}

}  // namespace

// Command thread, takes the mutex. Semitones clamped to -12..12.
void handlePitchBend(SamplerEngine& engine, const CommandFields& f) {
    const float semis = static_cast<float>(clampReal(realAt(f, 2), -12.0, 12.0));
    forAddressedChannels(engine, intAt(f, 1),
                         [semis](ChannelDspState& s) { s.pitchBendSemis = semis; });
}

// Command thread, takes the mutex. Controller value 0..127 stored as 0..1.
void handleModWheel(SamplerEngine& engine, const CommandFields& f) {
    const float amount = static_cast<float>(clampReal(realAt(f, 2) / 127.0, 0.0, 1.0));
    forAddressedChannels(engine, intAt(f, 1),
                         [amount](ChannelDspState& s) { s.modWheel = amount; });
}

// Command thread, no mutex: publishes the settings with the gain changed. Linear gain 0..2.
void handleMaster(SamplerEngine& engine, const CommandFields& f) {
    const float gain = static_cast<float>(clampReal(realAt(f, 1), 0.0, 2.0));
    engine.master.update([gain](MasterSnapshot& m) { m.bus.masterGain = gain; });
}

// Command thread, takes the mutex. Volume linear 0..2, pan -1..1.
void handleChMix(SamplerEngine& engine, const CommandFields& f) {
    const int32_t channel = clampedChannel(f);
    const float volume = static_cast<float>(clampReal(realAt(f, 2), 0.0, 2.0));
    const float pan = static_cast<float>(clampReal(realAt(f, 3), -1.0, 1.0));
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    engine.render.channelStrips[channel].volume = volume;
    engine.render.channelStrips[channel].pan = pan;
}

// Command thread, takes the mutex.
void handleFxBypass(SamplerEngine& engine, const CommandFields& f) {
    const int32_t channel = clampedChannel(f);
    const bool bypass = flagAt(f, 2);
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    engine.render.channelStrips[channel].bypass = bypass;
}

// Command thread, no mutex: the whole set is read first and published at once, so no block
// renders with part of it.
void handleMasterDsp(SamplerEngine& engine, const CommandFields& f) {
    MasterSettings dsp;
    dsp.dspEnabled = flagAt(f, 1);
    dsp.eqLowGain = dbToGainClamped(realAt(f, 2), -12.0, 12.0);
    dsp.eqMidGain = dbToGainClamped(realAt(f, 3), -12.0, 12.0);
    dsp.eqHighGain = dbToGainClamped(realAt(f, 4), -12.0, 12.0);
    dsp.compEnabled = flagAt(f, 5);
    dsp.compThreshold = dbToGainClamped(realAt(f, 6), -40.0, 0.0);
    dsp.compRatio = static_cast<float>(clampReal(realAt(f, 7), 1.0, 12.0));
    dsp.makeupGain = dbToGainClamped(realAt(f, 8), -6.0, 12.0);
    dsp.width = static_cast<float>(clampReal(realAt(f, 9) / 100.0, 0.0, 1.6));
    // Boost in percent above unity, at most +50 %; a negative value means no boost.
    const double boost = realAt(f, 10) / 100.0;
    dsp.boost = static_cast<float>(boost < 0.0 ? 1.0 : 1.0 + std::min(boost, 0.5));
    engine.master.update([&dsp](MasterSnapshot& m) {
        dsp.limiterEnabled = m.bus.limiterEnabled;  // MASTER_LIMITER's and MASTER's own
        dsp.masterGain = m.bus.masterGain;
        m.bus = dsp;
    });
}

// Command thread, no mutex: publishes the settings with the limiter changed.
void handleMasterLimiter(SamplerEngine& engine, const CommandFields& f) {
    const bool limiter = flagAt(f, 1);
    engine.master.update([limiter](MasterSnapshot& m) { m.bus.limiterEnabled = limiter; });
}

}  // namespace veldrun
