/*
 * Splits MIDI input into two paths by mode. In General MIDI mode a message goes straight to
 * handleMidiChannelMessage. In keyboard mode it passes the channel filter first; program change,
 * bank select and volume are then handled here, and the rest goes on to handleLiveMidiMessage.
 * Bank selects are only stored in the channel's state, so one takes effect at the next program
 * change on the same channel.
 */
#include "commands/LiveMidiRouting.h"

#include <mutex>
#include <string>

#include "base/Channels.h"
#include "base/MidiChannelControl.h"
#include "commands/LiveKeyboard.h"
#include "commands/MidiChannelModel.h"
#include "commands/ProgramVoice.h"
#include "engine/SamplerEngine.h"

namespace veldrun {

std::string selectKeyboardProgramUnlocked(SamplerEngine& engine, int channel, int program) {
    MidiChannelState& state = engine.render.midiChannels[std::size_t(channel)];
    applyProgramChange(state, program);
    // The program stays recorded in the channel state even when no voice is found; only the main
    // part's voice is left alone. The false asks for a non-drum voice on every channel, 10
    // included.
    std::string voice = voiceForProgramUnlocked(engine, state.bankMsb, state.program, false);
    if (!voice.empty()) {
        engine.live.config.mainVoice = readVoiceName(voice);
        engine.preloader.request(voice);  // takes only the preloader's lock
    }
    return voice;
}

void prepareLiveMidi(SamplerEngine& engine, const LiveMidiRouting& routing) {
    if (routing.mode != MidiMode::Gm) return;
    resetMidiChannels(engine);
    // A module plays what the sequencer sends: no master colouring (EQ, compressor, width,
    // boost). MASTER_DSP may turn it back on.
    engine.master.update([](MasterSnapshot& m) { m.bus.dspEnabled = false; });
}

void handleLiveMidiInput(SamplerEngine& engine, const LiveMidiRouting& routing, uint8_t status,
                         uint8_t data1, uint8_t data2, const MidiEventTime& time) {
    if (routing.mode == MidiMode::Gm) {
        handleMidiChannelMessage(engine, status, data1, data2, time);
        return;
    }
    // 1-based to match routing.channel: status 0x95 is channel 6.
    const int channel = (status & 0x0F) + 1;
    if (routing.channel > 0 && channel != routing.channel) return;
    const int kind = status & 0xF0;
    const bool bankSelect = kind == 0xB0 && (data1 == midicc::kBankSelectMsb ||
                                             data1 == midicc::kBankSelectLsb);
    const bool volume = kind == 0xB0 && data1 == midicc::kVolume;
    if (kind == 0xC0) {
        // Declared outside the locked block so that the report below is made after the mutex is
        // released.
        std::string voice;
        {
            std::lock_guard<EngineMutex> lock(engine.engineMutex);
            voice = selectKeyboardProgramUnlocked(engine, channel, data1 & 0x7F);
        }
        engine.reportDiagnostic("live keyboard: program " + std::to_string(data1 & 0x7F) + ": " +
                                (voice.empty() ? "no voice, the part keeps its voice" : voice));
    } else if (bankSelect || volume) {
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        MidiChannelState& state = engine.render.midiChannels[std::size_t(channel)];
        applyControlChange(state, data1 & 0x7F, data2 & 0x7F);
        if (volume) {
            // Both keyboard parts follow the player's volume, on the General MIDI curve.
            const float v = (data2 & 0x7F) / 127.0f;
            // Controller value 64 gives (64/127)^2, about 0.25. This replaces the strip volume and
            // leaves each part's own LIVE_CFG volume, which scales the note gain, untouched.
            engine.render.channelStrips[kLiveMainChannel].volume = v * v;
            engine.render.channelStrips[kLiveLayerChannel].volume = v * v;
        }
    } else {
        // Called without the mutex, which handleLiveMidiMessage takes itself.
        handleLiveMidiMessage(engine, status, data1, data2);
    }
}

}  // namespace veldrun
