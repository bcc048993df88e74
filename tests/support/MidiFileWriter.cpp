/*
 * Builds MIDI files as byte strings from the inside out: events become a track body, bodies become
 * chunks, and a header goes in front. Nothing is validated, so tests can also combine the pieces
 * into broken files.
 */
#include "support/MidiFileWriter.h"

namespace veldrun {

namespace {

// Highest byte first; 480 in two bytes gives 0x01 0xE0.
std::string bigEndian(uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += char((value >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace

std::string midiBytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += char(v & 0xFF);
    return out;
}

// The last byte has its high bit clear and those put before it have it set: 200 gives 0x81 0x48.
std::string midiVarLen(uint32_t value) {
    std::string out(1, char(value & 0x7F));
    while (value >>= 7) out.insert(out.begin(), char(0x80 | (value & 0x7F)));
    return out;
}

std::string midiChunk(const std::string& id, const std::string& body) {
    return id + bigEndian(uint32_t(body.size()), 4) + body;
}

std::string midiHeader(int format, int tracks, int division) {
    return midiChunk("MThd", bigEndian(uint32_t(format), 2) + bigEndian(uint32_t(tracks), 2) +
                                 bigEndian(uint32_t(division), 2));
}

std::string midiTrackBody(const std::vector<MidiTestEvent>& events, bool endOfTrack) {
    std::string body;
    uint32_t tick = 0;
    for (const MidiTestEvent& e : events) {
        // Ticks must not decrease, as the unsigned difference would wrap to a huge delta.
        body += midiVarLen(e.tick - tick) + e.bytes;
        tick = e.tick;
    }
    if (endOfTrack) body += midiVarLen(0) + midiBytes({0xFF, 0x2F, 0x00});
    return body;
}

std::string midiFileBytes(int division, const std::vector<std::string>& trackBodies) {
    std::string file = midiHeader(trackBodies.size() == 1 ? 0 : 1, int(trackBodies.size()), division);
    for (const std::string& body : trackBodies) file += midiChunk("MTrk", body);
    return file;
}

std::string midiTempo(uint32_t microsPerQuarter) {
    return midiBytes({0xFF, 0x51, 0x03}) + bigEndian(microsPerQuarter, 3);
}

}  // namespace veldrun
