#pragma once
// A strict reader of Standard MIDI Files (formats 0, 1 and 2) for untrusted input. It reads
// the bytes once, front to back, in time linear in their size; every length is checked
// against what is left of its chunk before it is used, and the counts of tracks and events
// are checked against their caps (base/Limits.h) while reading, before memory grows with
// them. A file it cannot read whole is refused with one line saying why.
//
// What it gives is the file's channel messages as one list in time order, each with its
// tick and its time in seconds through the tempo map. Meta events and system exclusive
// messages are read (tempo changes build the map) but not listed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldrun {

// One channel message (note, controller, program, pressure, pitch bend) placed in time.
struct MidiFileEvent {
    uint32_t tick = 0;     // absolute, from the start of the file; at most kMaxMidiFileTicks
    double seconds = 0.0;  // the tick through the tempo map (tempo changes from any track)
    uint16_t track = 0;    // index of the MTrk chunk it came from, from 0
    uint8_t status = 0;    // 0x80..0xEF: the kind in the high nibble, channel 0..15 in the low
    uint8_t data1 = 0;     // 0..127
    uint8_t data2 = 0;     // 0..127; 0 for program change and channel pressure (one data byte)
};

struct MidiFile {
    int format = 0;           // 0, 1 or 2 (format 2's tracks are laid out on one time line)
    int trackCount = 0;       // MTrk chunks read
    int ticksPerQuarter = 0;  // from the header; 0 when the division is SMPTE time
    double ticksPerSecondSmpte = 0.0;  // SMPTE division: frames per second x ticks per frame
    uint32_t lengthTicks = 0;  // the last event of any track, end-of-track meta events included
    double lengthSec = 0.0;    // lengthTicks through the tempo map
    // By tick; at equal ticks by track, then in file order (as a player merging the tracks
    // would send them).
    std::vector<MidiFileEvent> events;
};

// Reads bytes (a whole file) into file. False, with one line in whyNot (no path, no line
// feed), for anything that is not a complete Standard MIDI File: a missing or short header,
// a chunk or event running past its end, a variable-length number over four bytes, a data
// byte with no running status (system exclusive and meta events cancel it), a status byte
// a file may not hold (0xF1..0xFE), a tempo event that is not three bytes, delta times that
// sum past kMaxMidiFileTicks, or more tracks or events than the caps. Chunks other than
// MThd and MTrk are skipped; bytes after the header's count of tracks are ignored.
bool readMidiFile(std::string_view bytes, MidiFile& file, std::string& whyNot);

}  // namespace veldrun
