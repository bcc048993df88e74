#pragma once
// Reading a Standard MIDI File from disk for the offline renderer: the size is capped before
// anything is read, and the strict reader (SmfReader.h) turns the bytes into timed events.
#include <string>

#include "midifile/SmfReader.h"

namespace veldrun {

// Reads the file at path (at most kMaxMidiFileBytes) into file. False with one line in
// whyNot, naming the path, when it cannot be read, is too large or is not a Standard MIDI
// File the reader accepts.
bool loadMidiFile(const std::string& path, MidiFile& file, std::string& whyNot);

}  // namespace veldrun
