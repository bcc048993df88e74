#pragma once
// Where a message from the MIDI input port goes: in keyboard mode to the arranger keyboard
// (program change and bank select choosing its main part's voice), in General MIDI mode to
// the sixteen-channel model.
#include <cstdint>

#include "engine/MidiEventTime.h"
#include "engine/StartupOptions.h"

namespace veldrun {

class SamplerEngine;

struct LiveMidiRouting {
    MidiMode mode = MidiMode::Keyboard;
    int channel = 0;  // keyboard mode: 1..16 listens to that channel alone; 0 to all
};

// Start-up thread, before MIDI input opens: General MIDI mode starts from the channels'
// defaults with the master section's colouring off (keyboard mode has nothing to prepare).
void prepareLiveMidi(SamplerEngine& engine, const LiveMidiRouting& routing);

// MIDI input thread: one channel message; takes the engine mutex.
// time: where a JACK MIDI event falls (General MIDI mode plays notes at their frame).
void handleLiveMidiInput(SamplerEngine& engine, const LiveMidiRouting& routing, uint8_t status,
                         uint8_t data1, uint8_t data2, const MidiEventTime& time = {});

// Under the engine mutex: the voice a program change on channel (1..16) gives the keyboard's
// main part, from that channel's bank select; the name is stored in the live keyboard's
// settings. Returns it; empty (and nothing stored) when no voice fits.
std::string selectKeyboardProgramUnlocked(SamplerEngine& engine, int channel, int program);

}  // namespace veldrun
