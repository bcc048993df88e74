#include "engine/LineArrival.h"

namespace veldrun {

LineArrival::LineArrival(Clock::time_point start) {
    notes_[0] = {start, 0};
    count_ = 1;
}

void LineArrival::note(Clock::time_point when, std::uint64_t received) {
    Note& last = at(count_ - 1);
    // Nothing came since the last note: it holds for longer, a tighter bound.
    if (received == last.received) {
        last.when = when;
        return;
    }
    if (count_ == kMaxNotes) return;
    at(count_) = {when, received};
    ++count_;
}

LineArrival::Clock::time_point LineArrival::earliest(std::uint64_t offset) {
    // The first note always precedes offset (it did for earlier, smaller offsets); drop it
    // while the next one does too.
    while (count_ > 1 && at(1).received <= offset) {
        first_ = (first_ + 1) % kMaxNotes;
        --count_;
    }
    return at(0).when;
}

}  // namespace veldrun
