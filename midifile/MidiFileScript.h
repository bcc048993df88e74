#pragma once
// Turns a Standard MIDI File into the timed command lines the offline renderer runs: the
// file is read with libsmf (formats 0 and 1, tempo changes, running status), and each
// channel's notes, programs, controllers and bends become engine commands.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace veldrun {

constexpr std::size_t kMaxMidiFileBytes = 16u << 20;  // larger files are refused unread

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

// Reads path into script. False with one line in whyNot when the file cannot be read, is
// too large or is not a Standard MIDI File libsmf accepts. MIDI channel c plays on engine
// channel c (1..16). A note lasts from its note-on to its note-off, or to the release of
// the sustain pedal it was held by, or to the file's end.
bool readMidiScript(const std::string& path, const MidiVoiceNamer& voiceName, MidiScript& script,
                    std::string& whyNot);

}  // namespace veldrun
