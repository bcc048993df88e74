#pragma once
// Builds Standard MIDI Files byte by byte for tests: well-formed tracks from timed events,
// and the raw pieces (chunks, variable-length numbers) a test puts together to make a file
// broken in one chosen way.
#include <cstdint>
#include <string>
#include <vector>

namespace veldrun {

// One event at an absolute tick; bytes as they stand in the file after the delta time
// (status included, or left out to use running status).
struct MidiTestEvent {
    uint32_t tick = 0;
    std::string bytes;
};

// The bytes of a list (0x90, 60, 100 -> "\x90\x3C\x64").
std::string midiBytes(std::initializer_list<int> values);

// A variable-length number as the format writes it (7 bits a byte, high bit = more follows).
std::string midiVarLen(uint32_t value);

// A chunk: its four-letter id, its length as 32 bits big-endian, then body.
std::string midiChunk(const std::string& id, const std::string& body);

// The MThd chunk: format, count of tracks and division (ticks per quarter, or SMPTE).
std::string midiHeader(int format, int tracks, int division);

// The body of a track: the events in tick order, each after its delta time, then the
// end-of-track meta event at the last event's tick unless endOfTrack is false.
std::string midiTrackBody(const std::vector<MidiTestEvent>& events, bool endOfTrack = true);

// A whole file of format 1 (format 0 for one track) with one MTrk chunk per body.
std::string midiFileBytes(int division, const std::vector<std::string>& trackBodies);

// The tempo meta event: microseconds per quarter note.
std::string midiTempo(uint32_t microsPerQuarter);

}  // namespace veldrun
