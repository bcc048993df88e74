#include "midifile/SmfReader.h"

#include <algorithm>
#include <cstdio>

#include "base/Limits.h"

namespace veldrun {

namespace {

constexpr uint32_t kDefaultMicrosPerQuarter = 500000;  // 120 bpm until a tempo event says
constexpr int kMaxVarLenBytes = 4;                      // 28 bits, as the format allows

// A tempo change: from tick on, a quarter note lasts micros microseconds.
struct TempoChange {
    uint64_t tick = 0;
    uint32_t micros = 0;
};

std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", value & 0xFFu);
    return text;
}

uint32_t bigEndian(const unsigned char* p, int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = value << 8 | p[i];
    return value;
}

// Reads one track's bytes, appending its channel messages and tempo changes. Every read
// checks the position against the end of the chunk first.
class TrackReader {
public:
    TrackReader(const unsigned char* data, std::size_t size, uint16_t track, MidiFile& file,
                std::vector<TempoChange>& tempos, std::size_t& eventCount)
        : data_(data), size_(size), track_(track), file_(file), tempos_(tempos),
          eventCount_(eventCount) {}

    bool read(std::string& whyNot) {
        while (pos_ < size_) {
            uint32_t delta = 0;
            if (!varLen(delta, "a delta time", whyNot)) return false;
            tick_ += delta;
            if (tick_ > kMaxMidiFileTicks) {
                whyNot = where() + "its delta times add up past " +
                         std::to_string(kMaxMidiFileTicks) + " ticks";
                return false;
            }
            if (++eventCount_ > kMaxMidiFileEvents) {
                whyNot = "the file holds more than " + std::to_string(kMaxMidiFileEvents) +
                         " events";
                return false;
            }
            bool ended = false;
            if (!event(ended, whyNot)) return false;
            if (ended) break;  // bytes after the end-of-track event are not events
        }
        file_.lengthTicks = std::max(file_.lengthTicks, uint32_t(tick_));
        return true;
    }

private:
    std::string where() const { return "track " + std::to_string(track_ + 1) + ": "; }

    bool cutShort(const char* what, std::string& whyNot) const {
        whyNot = where() + what + " runs past the end of its chunk";
        return false;
    }

    // A variable-length number: seven bits a byte, high bit set on all but the last.
    bool varLen(uint32_t& value, const char* what, std::string& whyNot) {
        value = 0;
        for (int i = 0; i < kMaxVarLenBytes; ++i) {
            if (pos_ >= size_) return cutShort(what, whyNot);
            const unsigned char b = data_[pos_++];
            value = value << 7 | (b & 0x7Fu);
            if ((b & 0x80u) == 0) return true;
        }
        whyNot = where() + std::string(what) + " is longer than four bytes";
        return false;
    }

    bool event(bool& ended, std::string& whyNot) {
        if (pos_ >= size_) return cutShort("an event", whyNot);
        unsigned status = data_[pos_];
        if (status & 0x80u) {
            ++pos_;
        } else if (running_ != 0) {
            status = running_;  // running status: the data starts here
        } else {
            whyNot = where() + "data byte " + hexByte(status) + " where a status byte belongs";
            return false;
        }
        if (status < 0xF0) return channelMessage(status, whyNot);
        running_ = 0;  // system exclusive and meta events cancel running status
        if (status == 0xF0 || status == 0xF7) {  // a system exclusive message, or an escape
            uint32_t length = 0;
            if (!varLen(length, "a system exclusive length", whyNot)) return false;
            return skip(length, "a system exclusive message", whyNot);
        }
        if (status == 0xFF) return metaEvent(ended, whyNot);
        whyNot = where() + "status byte " + hexByte(status) + " cannot stand in a file";
        return false;
    }

    bool channelMessage(unsigned status, std::string& whyNot) {
        const unsigned kind = status & 0xF0u;
        const std::size_t dataBytes = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
        if (size_ - pos_ < dataBytes) return cutShort("a channel message", whyNot);
        MidiFileEvent e;
        e.tick = uint32_t(tick_);
        e.track = track_;
        e.status = uint8_t(status);
        e.data1 = data_[pos_];
        e.data2 = dataBytes == 2 ? data_[pos_ + 1] : 0;
        if ((e.data1 | e.data2) & 0x80u) {
            whyNot = where() + "a channel message " + hexByte(status) +
                     " holds a status byte where its data belongs";
            return false;
        }
        pos_ += dataBytes;
        running_ = status;
        file_.events.push_back(e);
        return true;
    }

    bool metaEvent(bool& ended, std::string& whyNot) {
        if (pos_ >= size_) return cutShort("a meta event", whyNot);
        const unsigned type = data_[pos_++];
        uint32_t length = 0;
        if (!varLen(length, "a meta event's length", whyNot)) return false;
        if (size_ - pos_ < length) return cutShort("a meta event", whyNot);
        if (type == 0x51) {  // tempo: microseconds per quarter note, 24 bits
            if (length != 3) {
                whyNot = where() + "a tempo event holds " + std::to_string(length) +
                         " bytes instead of 3";
                return false;
            }
            tempos_.push_back({tick_, bigEndian(data_ + pos_, 3)});
        }
        ended = type == 0x2F;
        pos_ += length;
        return true;
    }

    bool skip(uint32_t length, const char* what, std::string& whyNot) {
        if (size_ - pos_ < length) return cutShort(what, whyNot);
        pos_ += length;
        return true;
    }

    const unsigned char* data_;
    std::size_t size_;
    uint16_t track_;
    MidiFile& file_;
    std::vector<TempoChange>& tempos_;
    std::size_t& eventCount_;
    std::size_t pos_ = 0;
    uint64_t tick_ = 0;
    unsigned running_ = 0;  // the last channel status, or 0 when none is running
};

// Reads the header chunk; on success pos is past it and tracks holds its count of tracks.
bool readHeader(const unsigned char* data, std::size_t size, std::size_t& pos, int& tracks,
                MidiFile& file, std::string& whyNot) {
    if (size < 14 || std::string_view(reinterpret_cast<const char*>(data), 4) != "MThd") {
        whyNot = "not a Standard MIDI File (it does not start with an MThd header)";
        return false;
    }
    const uint32_t length = bigEndian(data + 4, 4);
    if (length < 6 || length > size - 8) {
        whyNot = "the MThd header's length " + std::to_string(length) + " is not valid";
        return false;
    }
    file.format = int(bigEndian(data + 8, 2));
    tracks = int(bigEndian(data + 10, 2));
    const uint32_t division = bigEndian(data + 12, 2);
    pos = 8 + std::size_t(length);
    if (file.format > 2) {
        whyNot = "MIDI file format " + std::to_string(file.format) + " is not 0, 1 or 2";
        return false;
    }
    if (std::size_t(tracks) > kMaxMidiFileTracks) {
        whyNot = "the file has " + std::to_string(tracks) + " tracks, more than " +
                 std::to_string(kMaxMidiFileTracks);
        return false;
    }
    if (division & 0x8000u) {
        // SMPTE time: the high byte is minus the frame rate (29 stands for 29.97 drop
        // frame), the low byte the ticks per frame.
        const int rate = -int(int8_t(division >> 8));
        const int ticksPerFrame = int(division & 0xFFu);
        if ((rate != 24 && rate != 25 && rate != 29 && rate != 30) || ticksPerFrame == 0) {
            whyNot = "the SMPTE division " + hexByte(division >> 8) + hexByte(division).substr(2) +
                     " names no frame rate and tick count";
            return false;
        }
        file.ticksPerSecondSmpte = (rate == 29 ? 30000.0 / 1001.0 : rate) * ticksPerFrame;
    } else if (division == 0) {
        whyNot = "the header gives 0 ticks per quarter note";
        return false;
    } else {
        file.ticksPerQuarter = int(division);
    }
    return true;
}

// Seconds for every event (already in tick order) and for the file's length.
void applyTempoMap(MidiFile& file, std::vector<TempoChange>& tempos) {
    if (file.ticksPerQuarter == 0) {
        for (MidiFileEvent& e : file.events) e.seconds = e.tick / file.ticksPerSecondSmpte;
        file.lengthSec = file.lengthTicks / file.ticksPerSecondSmpte;
        return;
    }
    // Tempo changes from every track, by tick; at one tick the last in track order wins.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    const double ticksPerQuarter = file.ticksPerQuarter;
    std::size_t next = 0;
    uint64_t segmentTick = 0;  // where the tempo in force began
    double segmentSec = 0.0;
    double secPerTick = kDefaultMicrosPerQuarter / (ticksPerQuarter * 1e6);
    const auto secondsAt = [&](uint64_t tick) {
        while (next < tempos.size() && tempos[next].tick <= tick) {
            segmentSec += double(tempos[next].tick - segmentTick) * secPerTick;
            segmentTick = tempos[next].tick;
            secPerTick = tempos[next].micros / (ticksPerQuarter * 1e6);
            ++next;
        }
        return segmentSec + double(tick - segmentTick) * secPerTick;
    };
    for (MidiFileEvent& e : file.events) e.seconds = secondsAt(e.tick);
    file.lengthSec = secondsAt(file.lengthTicks);
}

}  // namespace

bool readMidiFile(std::string_view bytes, MidiFile& file, std::string& whyNot) {
    file = {};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t pos = 0;
    int tracks = 0;
    if (!readHeader(data, size, pos, tracks, file, whyNot)) return false;

    std::vector<TempoChange> tempos;
    std::size_t eventCount = 0;
    while (file.trackCount < tracks) {
        if (size - pos < 8) {
            whyNot = "the file ends after " + std::to_string(file.trackCount) + " of its " +
                     std::to_string(tracks) + " tracks";
            return false;
        }
        const std::string_view id(reinterpret_cast<const char*>(data + pos), 4);
        const uint32_t length = bigEndian(data + pos + 4, 4);
        pos += 8;
        if (length > size - pos) {
            whyNot = (id == "MTrk" ? "track " + std::to_string(file.trackCount + 1) + "'s"
                                   : std::string("a chunk's")) +
                     " length " + std::to_string(length) + " runs past the end of the file";
            return false;
        }
        if (id == "MTrk") {
            TrackReader reader(data + pos, length, uint16_t(file.trackCount), file, tempos,
                               eventCount);
            if (!reader.read(whyNot)) return false;
            ++file.trackCount;
        }
        pos += length;  // a chunk of another kind is skipped whole
    }
    // Tracks were appended one after another, each in tick order: a stable sort by tick
    // merges them, keeping track order and then file order at equal ticks.
    std::stable_sort(file.events.begin(), file.events.end(),
                     [](const MidiFileEvent& a, const MidiFileEvent& b) { return a.tick < b.tick; });
    applyTempoMap(file, tempos);
    return true;
}

}  // namespace veldrun
