#pragma once
// Where a MIDI event falls on the engine's own frame clock, when its source says so.
#include <cstdint>

namespace veldrun {

struct MidiEventTime {
    // False when the source gives no frame (the ALSA sequencer, or a JACK client that does
    // not carry the audio): the event takes effect when it is handled.
    bool timed = false;
    // Frames the engine had rendered when the period holding the event began, and the
    // event's frame within that period: it belongs at periodStartFrame + frameOffset.
    std::uint64_t periodStartFrame = 0;
    std::uint32_t frameOffset = 0;
};

}  // namespace veldrun
