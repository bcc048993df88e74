#pragma once
// Channel messages applied to a MidiChannelState: controllers (with registered parameters
// through data entry), program change, pitch bend and channel pressure. Pure state: what the
// message means for sounding voices and strips is returned for the caller to act on.
#include <cstdint>

#include "base/MidiChannelState.h"

namespace veldrun {

// What a channel message changed beyond the record itself.
enum class ChannelChange : uint8_t {
    None,            // nothing audible (or a value kept only for later)
    Mix,             // volume, expression or pan
    Effects,         // reverb or chorus send
    Pitch,           // bend, bend range or tuning
    Modulation,      // CC1
    SustainReleased, // the pedal went up: notes it held end now
    AllSoundOff,     // CC120: every voice of the channel stops at once
    AllNotesOff,     // CC123: every key of the channel is let go (the pedal may still hold)
    ControllersReset,// CC121: bend, expression, modulation and pedal back to defaults
    Program,         // bank or program: later notes pick another preset
};

// Controller number 0..127 (others ignored) to value (clamped to 0..127). Data entry (CC6 MSB,
// CC38 LSB) writes the selected registered parameter: 0 bend range (semitones, cents), 1 fine
// tuning (14-bit), 2 coarse tuning (MSB); a non-registered or null parameter takes nothing.
ChannelChange applyControlChange(MidiChannelState& state, int controller, int value);

// Pitch bend from its two data bytes (LSB first, as sent).
ChannelChange applyPitchBend(MidiChannelState& state, int lsb, int msb);

ChannelChange applyProgramChange(MidiChannelState& state, int program);

// Volume (CC7) times expression (CC11) as a linear gain: each follows the General MIDI
// 40*log10(value/127) dB curve, i.e. (value/127)^2.
float channelControllerGain(const MidiChannelState& state);

// CC10 as a pan position -1 (hard left, 0) .. +1 (hard right, 127); 64 is the centre.
float channelControllerPan(const MidiChannelState& state);

}  // namespace veldrun
