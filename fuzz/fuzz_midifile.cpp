// Standard MIDI Files through the strict reader, and what it reads through the General MIDI
// channel state the offline renderer plays it with; what the reader gives is checked
// against its own promises, and the frames and channel values against theirs.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Limits.h"
#include "base/MidiChannelControl.h"
#include "midifile/MidiFilePlayback.h"
#include "midifile/SmfReader.h"

using namespace veldrun;

namespace {

// Checks on the file as a whole pass index 0, so the text, not the number, tells them from a fault
// in the first event.
[[noreturn]] void broken(const char* what, std::size_t index) {
    std::fprintf(stderr, "reader broke its promise at event %zu: %s\n", index, what);
    std::abort();
}

// Goes from the file's totals to each event and then to neighbouring pairs. The length is checked
// first because the events' seconds are measured against it, and the finite checks come before the
// order checks because comparisons with NaN are false and would let it through.
void checkFile(const MidiFile& file) {
    if (!std::isfinite(file.lengthSec) || file.lengthSec < 0.0) broken("length in seconds", 0);
    if (file.events.size() > kMaxMidiFileEvents) broken("event cap", 0);
    for (std::size_t i = 0; i < file.events.size(); ++i) {
        const MidiFileEvent& e = file.events[i];
        // Only channel messages are allowed in the list: 0x80 to 0xEF leaves out the system and
        // meta bytes from 0xF0 up.
        if (e.status < 0x80 || e.status > 0xEF) broken("status", i);
        if (e.data1 > 0x7F || e.data2 > 0x7F) broken("data byte", i);
        if (e.track >= file.trackCount) broken("track index", i);
        if (e.tick > file.lengthTicks) broken("tick past the length", i);
        if (!std::isfinite(e.seconds) || e.seconds > file.lengthSec) broken("seconds", i);
        if (i == 0) continue;
        const MidiFileEvent& before = file.events[i - 1];
        if (e.tick < before.tick || e.seconds < before.seconds) broken("time order", i);
        // At equal ticks the lower track comes first: track 0 at tick 480 must precede track 1 at
        // tick 480. Several events of one track may share a tick.
        if (e.tick == before.tick && e.track < before.track) broken("track order", i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MidiFile file;
    std::string whyNot;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!readMidiFile(bytes, file, whyNot)) {
        // A refusal must carry a reason that fits on one line, so an empty text or one with a line
        // break counts as a failure.
        if (whyNot.empty() || whyNot.find('\n') != std::string::npos) broken("refusal line", 0);
        return 0;
    }
    checkFile(file);
    MidiChannelState channels[16];
    int64_t lastFrame = 0;
    for (std::size_t i = 0; i < file.events.size(); ++i) {
        const MidiFileEvent& e = file.events[i];
        const int64_t frame = midiEventFrame(e.seconds, 44100.0);
        // Equal frames are fine, as close events can share one. Starting lastFrame at 0 also
        // catches a negative frame.
        if (frame < lastFrame) broken("event frame order", i);
        lastFrame = frame;
        // The low four bits pick the channel and the high four the message: 0xB3 is a control
        // change for channels[3].
        MidiChannelState& s = channels[e.status & 0x0F];
        switch (e.status & 0xF0) {
            case 0xB0: applyControlChange(s, e.data1, e.data2); break;
            case 0xC0: applyProgramChange(s, e.data1); break;
            case 0xE0: applyPitchBend(s, e.data1, e.data2); break;
            default: break;
        }
        // Checked after every event, so the index in the report is that of the event that pushed
        // the value out of range.
        const double pitch = s.bendSemitones() + s.tuningSemitones();
        if (!std::isfinite(pitch) || std::fabs(pitch) > 200.0) broken("channel pitch", i);
        const float gain = channelControllerGain(s);
        // Written as a negated range so that NaN, which fails both comparisons, is caught too.
        if (!(gain >= 0.0f && gain <= 1.0f)) broken("channel gain", i);
    }
    return 0;
}
