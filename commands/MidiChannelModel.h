#pragma once
// The sixteen MIDI channels of a General MIDI module, played on channel strips 1..16: each
// channel's bank and program pick its voice, its controllers set its strip (volume,
// expression, pan, reverb and chorus sends, modulation) and its bend the strip's pitch; its
// notes start and end as a module's do. Used by the file renderer and by live MIDI input in
// its General MIDI mode.
//
// Threads: any thread but the audio thread; each call takes the engine mutex. A note-on whose
// samples are not loaded yet reads them with the mutex released first.
#include <cstdint>

#include "engine/MidiEventTime.h"

namespace veldrun {

class SamplerEngine;

// Every channel back to its power-up state (General MIDI defaults), strips 1..16 set to match
// and their voices faded out.
void resetMidiChannels(SamplerEngine& engine);

// One channel message: status 0x80..0xEF (channel in the low nibble), data bytes 0..127.
// Notes: a note-on starts the channel's current voice for as long as the key is held; a
// note-off ends every sounding note of its channel and key (a key struck twice sounds twice,
// and one note-off ends both), or leaves them to the sustain pedal while it is down.
// A timed event (JACK MIDI) starts and ends its notes at its own frame one period later
// (timedEventDelayFrames); other messages act on the next block.
void handleMidiChannelMessage(SamplerEngine& engine, uint8_t status, uint8_t data1, uint8_t data2,
                              const MidiEventTime& time = {});

// Under the engine mutex: how many frames from the next one rendered the event belongs at,
// placing it one period after its own frame so that every event of a period keeps its
// offset: periodStartFrame + frameOffset + periodFrames - framesRendered, kept within
// 0..2 periods (0 for an untimed event, or one handled too late to keep its place).
int timedEventDelayFrames(const MidiEventTime& time, uint64_t framesRendered, int periodFrames);

// The reverb send CC91 at 127 sets on its strip; the default 40 gives the strips' usual 0.2.
constexpr float kReverbSendAtFullController = 0.635f;
// The channel strip's pitch offset is kept within this (semitones): bend range up to 24
// plus two octaves of coarse tuning.
constexpr double kMaxChannelPitchSemitones = 48.0;

}  // namespace veldrun
