/*
 * Reads a MIDI file into memory and converts its events to timed text commands. ScriptBuilder
 * takes the events in time order and keeps per-channel state. Controller and bend lines are
 * written as they arrive, but a note's line needs its duration, so it is written only when the
 * note ends, stamped with its start time. The lines therefore pile up out of order, and finish
 * must run last to close the remaining notes and sort.
 */
#include "midifile/MidiFileScript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

#include "base/Limits.h"
#include "commands/LiveKeyboard.h"

namespace veldrun {

namespace {

constexpr int kMidiChannels = 16;
constexpr int kDrumChannel = 9;           // MIDI channel 10, counted from 0
constexpr int kDrumBank = 128;
constexpr int kDefaultVolume = 100;       // controller 7 before the file sets it
constexpr double kBendSemitones = 2.0;    // the pitch bend range
// Floor for a note's duration: a note-on and note-off at the same tick would otherwise give 0
// seconds.
constexpr double kShortestNoteSec = 0.005;

// An open note: when it started and how loud.
struct OpenNote {
    double startSec = 0.0;
    int velocity = 0;
    // Bank and program are copied at the note-on, so a program change while the key is down does
    // not alter the voice of a note already started.
    int bank = 0;
    int program = 0;
};

struct ChannelState {
    int bank = 0;
    int program = 0;
    bool pedal = false;
    std::array<std::deque<OpenNote>, 128> open;  // by key; repeated note-ons queue up
    std::vector<std::pair<int, OpenNote>> held;  // released while the pedal was down
};

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

// Volume controller 0..127 as the channel volume the mixer takes: the usual squared curve.
double channelVolume(int controller) {
    const double v = controller / 127.0;
    return v * v;
}

// Controller 64 is the centre, 0.0, and 127 gives 1.0. Controller 0 gives -64/63, just below -1,
// which is why the result is clamped.
double channelPan(int controller) { return std::clamp((controller - 64) / 63.0, -1.0, 1.0); }

bool readCapped(const std::string& path, std::string& bytes, std::string& whyNot) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        whyNot = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        whyNot = path + " is not a regular file";
        return false;
    }
    // The cap comes before the resize below, which allocates the whole reported size at once.
    if (std::size_t(st.st_size) > kMaxMidiFileBytes) {
        close(fd);
        whyNot = path + " is larger than " + std::to_string(kMaxMidiFileBytes >> 20) + " MiB";
        return false;
    }
    bytes.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got <= 0) break;
        done += std::size_t(got);
    }
    close(fd);
    // Cuts the buffer to the bytes that were read, so that no zero padding from the first resize
    // reaches the parser.
    bytes.resize(done);
    return true;
}

class ScriptBuilder {
public:
    ScriptBuilder(const MidiVoiceNamer& voiceName, MidiScript& script)
        : voiceName_(voiceName), script_(script) {}

    // Gives all 16 channels a mix line at time 0, with volume 100 as 0.6200 and pan 64 as 0.0000.
    // Called before any event, so the stable sort keeps these lines ahead of others at time 0.
    void start() {
        for (int c = 0; c < kMidiChannels; ++c) mix(0.0, c);
    }

    void event(const MidiFileEvent& e) {
        const double t = e.seconds;
        const int c = e.status & 0x0F;
        const int d1 = e.data1 & 0x7F;
        const int d2 = e.data2 & 0x7F;
        ChannelState& ch = channels_[std::size_t(c)];
        switch (e.status & 0xF0) {
            case 0x90:
                if (d2 > 0) {
                    const bool drum = c == kDrumChannel;
                    // The drum channel ignores its bank select and uses kDrumBank, while its
                    // program still applies.
                    ch.open[std::size_t(d1)].push_back(
                        {t, d2, drum ? kDrumBank : ch.bank, ch.program});
                    return;
                }
                [[fallthrough]];  // a note-on of velocity 0 is a note-off
            case 0x80: noteOff(t, c, d1); return;
            case 0xB0: controller(t, c, d1, d2); return;
            case 0xC0: ch.program = d1; return;
            case 0xE0: {
                // The two 7-bit halves form 0..16383 with 8192 as the centre: 0 gives -2
                // semitones, 8192 gives 0 and 16383 gives 1.9998.
                const double semitones = ((d2 << 7 | d1) - 8192) / 8192.0 * kBendSemitones;
                add(t, "PITCH_BEND|" + std::to_string(c + 1) + "|" + fixed(semitones, 4));
                return;
            }
            // Key pressure (0xA0) and channel pressure (0xD0) produce no command.
            default: return;
        }
    }

    void finish(double endSec) {
        for (int c = 0; c < kMidiChannels; ++c) {
            ChannelState& ch = channels_[std::size_t(c)];
            // Notes still sounding, whether held by the pedal or with the key down, end at the
            // file's end; without this they would never get a line.
            for (auto& [key, note] : ch.held) play(c, key, note, endSec);
            ch.held.clear();
            for (int key = 0; key < 128; ++key)
                for (const OpenNote& note : ch.open[std::size_t(key)]) play(c, key, note, endSec);
        }
        // Stable, so lines with equal times keep the order in which they were added.
        std::stable_sort(script_.commands.begin(), script_.commands.end(),
                         [](const TimedCommandLine& a, const TimedCommandLine& b) {
                             return a.timeSec < b.timeSec;
                         });
    }

private:
    void add(double t, std::string line) { script_.commands.push_back({t, std::move(line)}); }

    // A CH_MIX line carries volume and pan together, so changing one needs the remembered value of
    // the other.
    void mix(double t, int c) {
        add(t, "CH_MIX|" + std::to_string(c + 1) + "|" + fixed(channelVolume(volume_[c]), 4) +
                   "|" + fixed(channelPan(pan_[c]), 4));
    }

    // One note, from its start to endSec, as a VOICE line at its start.
    void play(int c, int key, const OpenNote& note, double endSec) {
        const bool drum = c == kDrumChannel;
        // The start comes from the note-on and endSec from whatever ended the note: a key release,
        // a pedal release, a controller or the end of the file.
        const double duration = std::max(endSec - note.startSec, kShortestNoteSec);
        add(note.startSec, "VOICE|" + std::to_string(c + 1) + "|" +
                               voiceName_(note.bank, note.program, drum) + "|" +
                               std::to_string(key) + "|" + std::to_string(note.velocity) + "|" +
                               fixed(duration, 6) + "|" +
                               fixed(liveVelocityGain(note.velocity), 4) + "|0|" +
                               (drum ? "1" : "0") + "|0");
    }

    void noteOff(double t, int c, int key) {
        ChannelState& ch = channels_[std::size_t(c)];
        auto& open = ch.open[std::size_t(key)];
        // A note-off without an open note is ignored, such as one that arrives after controller
        // 123 has emptied the queue.
        if (open.empty()) return;
        // The oldest note-on of a key ends first: starts at 1.0 and 1.5 s with note-offs at 2.0
        // and 3.0 s give notes of 1.0 and 1.5 s.
        const OpenNote note = open.front();
        open.pop_front();
        // With the pedal down the end is not yet known, so the note keeps its start and waits in
        // held.
        if (ch.pedal) ch.held.emplace_back(key, note);
        else play(c, key, note, t);
    }

    void controller(double t, int c, int number, int value) {
        ChannelState& ch = channels_[std::size_t(c)];
        switch (number) {
            case 0: ch.bank = value; return;  // bank select (MSB)
            case 1:
                add(t, "MOD_WHEEL|" + std::to_string(c + 1) + "|" + std::to_string(value));
                return;
            case 7: volume_[c] = value; mix(t, c); return;
            case 10: pan_[c] = value; mix(t, c); return;
            case 64: {
                const bool down = value >= 64;
                // Only the step from down to up ends the held notes. Values of 64 and more count
                // as down, so going from 127 to 70 ends nothing.
                if (ch.pedal && !down) {
                    for (auto& [key, note] : ch.held) play(c, key, note, t);
                    ch.held.clear();
                }
                ch.pedal = down;
                return;
            }
            case 120:  // all sound off
            case 123:  // all notes off
                for (int key = 0; key < 128; ++key) {
                    for (const OpenNote& note : ch.open[std::size_t(key)]) play(c, key, note, t);
                    // Cleared once written, so that a later note-off or finish does not write the
                    // same note again.
                    ch.open[std::size_t(key)].clear();
                }
                return;
            default: return;
        }
    }

    // Both references must outlive the builder; the lines go straight into the caller's script.
    const MidiVoiceNamer& voiceName_;
    MidiScript& script_;
    std::array<ChannelState, kMidiChannels> channels_{};
    std::array<int, kMidiChannels> volume_ = filled(kDefaultVolume);
    std::array<int, kMidiChannels> pan_ = filled(64);

    // Needed because a braced {100} would set only the first element of the array and leave the
    // rest 0.
    static std::array<int, kMidiChannels> filled(int value) {
        std::array<int, kMidiChannels> a;
        a.fill(value);
        return a;
    }
};

}  // namespace

bool loadMidiFile(const std::string& path, MidiFile& file, std::string& whyNot) {
    std::string bytes;
    if (!readCapped(path, bytes, whyNot)) return false;
    if (!readMidiFile(bytes, file, whyNot)) {
        // The parser's messages do not name the file, so the path is put in front.
        whyNot = path + ": " + whyNot;
        return false;
    }
    return true;
}

MidiScript midiScriptFromFile(const MidiFile& file, const MidiVoiceNamer& voiceName) {
    MidiScript script;
    // 2048 per-key queues: too large for the stack.
    auto builder = std::make_unique<ScriptBuilder>(voiceName, script);
    builder->start();
    for (const MidiFileEvent& e : file.events) builder->event(e);
    script.lengthSec = file.lengthSec;
    // Notes left open are closed at the file's length, which may lie after the last channel
    // message.
    builder->finish(script.lengthSec);
    return script;
}

}  // namespace veldrun
