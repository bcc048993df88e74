#pragma once
// Audio path: the pattern transport's step for one block.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/Limits.h"
#include "render/PatternStep.h"

namespace veldrun {

// What the pattern step reads and writes: the playing list and its place, and the list
// queued to take over at its loop end. Every member is guarded by the engine mutex.
struct PatternTransport {
    std::vector<PatternStep> playingEvents;  // sorted by tick
    double playingLengthTicks = 1920.0;
    double playPositionTicks = 0.0;
    std::vector<PatternStep> queuedEvents;   // sorted by tick
    double queuedLengthTicks = 1920.0;
    bool queuedReady = false;                    // queuedEvents takes over at the loop end
    // A replaced playing list the return queue had no room for: kept whole here, and handed
    // over at a later block, so that the audio thread never frees it.
    std::vector<PatternStep> awaitingReturn;
};

// Ticks one block of n frames covers at sampleRate Hz.
inline double patternAdvanceTicks(int n, double sampleRate, double tempoBpm,
                                  double ticksPerQuarter) {
    return n / sampleRate * (tempoBpm / 60.0) * ticksPerQuarter;
}

// Advances the transport by advanceTicks and calls startEvent(event) for every event due in
// the window, in list order: the tail of the loop, then (after a wrap, and after a queued
// list has taken over) the head of the next loop. The queued list is swapped into place, not
// copied, and the playing list it replaces is pushed onto returned (a BoundedQueue of
// pattern lists) for the control side to free: the step runs on the audio thread, which
// frees nothing. When returned is full the replaced list waits in awaitingReturn and is
// pushed again at each block; while it waits, a further queued list does not take over (it
// waits for a later loop end) and returned counts the refusal. Does nothing else while
// stopped or empty.
template <class ReturnQueue, class StartEvent>
void stepPatternTransport(PatternTransport& t, ReturnQueue& returned, bool playing,
                          double advanceTicks, StartEvent&& startEvent) {
    if (!t.awaitingReturn.empty() && !returned.full()) returned.tryPush(t.awaitingReturn);
    if (!playing || t.playingEvents.empty() || !(t.playingLengthTicks > 0.0)) return;
    const double from = t.playPositionTicks;
    const double to = from + advanceTicks;
    const double length = t.playingLengthTicks;

    // The list is sorted by tick, so the events due in [begin, end) lie together: found by
    // bisection, not by a walk over the whole list. Of more than kMaxPatternStartsPerWindow
    // due at once only the last ones start; the earlier would be stolen by them anyway.
    auto startWindow = [&](double begin, double end) {
        const auto before = [](const PatternStep& e, double tick) { return e.tick < tick; };
        auto first = std::lower_bound(t.playingEvents.begin(), t.playingEvents.end(), begin, before);
        const auto last = std::lower_bound(first, t.playingEvents.end(), end, before);
        if (last - first > veldrun::kMaxPatternStartsPerWindow)
            first = last - veldrun::kMaxPatternStartsPerWindow;
        for (auto e = first; e != last; ++e) startEvent(*e);
    };

    if (to < length) {
        startWindow(from, to);
        t.playPositionTicks = to;
        return;
    }
    startWindow(from, length);
    if (t.queuedReady && !t.queuedEvents.empty()) {
        if (!t.awaitingReturn.empty()) {
            returned.countRefusal();
        } else {
            std::swap(t.playingEvents, t.queuedEvents);  // buffers change hands; nothing is freed
            // queuedEvents holds the replaced list; either way it is left empty, unfreed.
            if (!returned.tryPush(t.queuedEvents)) std::swap(t.queuedEvents, t.awaitingReturn);
            t.playingLengthTicks = t.queuedLengthTicks;
            t.queuedReady = false;
        }
    }
    const double wrapped = std::fmod(to - length, t.playingLengthTicks);
    startWindow(0.0, wrapped);
    t.playPositionTicks = wrapped;
}

}  // namespace veldrun
