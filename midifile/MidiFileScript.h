#pragma once
// Turns a Standard MIDI File into the timed command lines the offline renderer runs: the
// file is read by the strict reader (SmfReader.h), and each channel's notes, programs,
// controllers and bends become engine commands.
#include <functional>
#include <string>
#include <vector>

#include "midifile/SmfReader.h"

namespace veldrun {

struct TimedCommandLine {
    double timeSec = 0.0;
    std::string line;  // exactly as sent on the control socket
};

struct MidiScript {
    std::vector<TimedCommandLine> commands;  // in time order
    double lengthSec = 0.0;                  // the file's length (its last event)
};

// The voice a note plays: bank (128 for channel 10) and program of its channel.
using MidiVoiceNamer = std::function<std::string(int bank, int program, bool drum)>;

// Reads the file at path (at most kMaxMidiFileBytes) into file. False with one line in
// whyNot, naming the path, when it cannot be read, is too large or is not a Standard MIDI
// File the reader accepts.
bool loadMidiFile(const std::string& path, MidiFile& file, std::string& whyNot);

// The commands that play file. MIDI channel c plays on engine channel c (1..16). A note
// lasts from its note-on to its note-off, or to the release of the sustain pedal it was held
// by, or to the file's end.
MidiScript midiScriptFromFile(const MidiFile& file, const MidiVoiceNamer& voiceName);

}  // namespace veldrun
