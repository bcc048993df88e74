#pragma once
// When the bytes of a stream socket came, as far as its reader can tell. A stream socket
// keeps no arrival times, so the reader notes, at moments of its choosing, how many bytes
// had come in all by then (those read plus those waiting). A byte not there at a note came
// after it: the last note that did not hold a byte yet bounds its arrival from below.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace veldrun {

class LineArrival {
public:
    using Clock = std::chrono::steady_clock;

    // Notes kept at most. When they are all in use a new one is left out, which only makes
    // later bounds earlier (a line judged older than it is), never later.
    static constexpr std::size_t kMaxNotes = 32;

    // Nothing had come by start.
    explicit LineArrival(Clock::time_point start);

    // At when, received bytes had come in all. Both only grow from note to note.
    void note(Clock::time_point when, std::uint64_t received);

    // The earliest the byte at offset (0-based, over the whole stream) can have come. Offsets
    // asked only grow: notes before the one returned are forgotten.
    Clock::time_point earliest(std::uint64_t offset);

private:
    struct Note {
        Clock::time_point when;
        std::uint64_t received;
    };
    std::array<Note, kMaxNotes> notes_;  // a ring, oldest at first_
    std::size_t first_ = 0;
    std::size_t count_ = 0;

    Note& at(std::size_t i) { return notes_[(first_ + i) % kMaxNotes]; }
};

}  // namespace veldrun
