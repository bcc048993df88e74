#pragma once
// When a channel strip's filter stages are at rest. A silent frame through high-pass,
// low-pass, EQ and compressor whose states are all 0 comes out silent and leaves them 0, so
// such a frame can be skipped. Inside a sound, or while a tail rings out, the states are
// not 0: a silent frame (a zero crossing of a mono voice) must run through them, since
// their output there is not 0. After the sound the states decay; once they are all below
// the rest level they snap to 0 and silence costs nothing again.
#include <cmath>

#include "render/ChannelDspState.h"

namespace veldrun {

namespace strip {

// States below this (-120 dB) count as settled once the input is silent.
constexpr float kRestLevel = 1e-6f;

// Calls visit on each state of the stages that run, until one call returns false; returns
// whether every call returned true. The EQ runs with every filter pass; the high-pass,
// low-pass and compressor only when on (a stage that is off leaves its state untouched).
template <typename State, typename Visit>
bool everyRunningState(State& s, bool highpassOn, bool lowpassOn, bool compOn, Visit visit) {
    for (int k = 0; k < 2; ++k) {
        if (!visit(s.eqLowState[k]) || !visit(s.eqMidState[k]) || !visit(s.eqHighState[k]))
            return false;
    }
    if (highpassOn && !(visit(s.highpassState[0]) && visit(s.highpassState[1]))) return false;
    if (lowpassOn && !(visit(s.svfLeft[0]) && visit(s.svfLeft[1]) && visit(s.svfRight[0]) &&
                       visit(s.svfRight[1])))
        return false;
    return !compOn || visit(s.compEnvelope);
}

// Sets the EQ bands' states to rest, as a strip whose filter stages pass the signal
// unchanged keeps them: the bands start from silence when the EQ leaves unity.
inline void restEq(ChannelDspState& s) {
    for (int k = 0; k < 2; ++k) s.eqLowState[k] = s.eqMidState[k] = s.eqHighState[k] = 0.0f;
}

inline bool filtersAtRest(const ChannelDspState& s, bool highpassOn, bool lowpassOn, bool compOn) {
    return everyRunningState(s, highpassOn, lowpassOn, compOn, [](float v) { return v == 0.0f; });
}

// Called after a run of frames whose last frame was silent: when every state of the
// running stages is below the rest level, all of them snap to 0 together (a NaN state
// snaps too, as the master section's do).
inline void settleFilters(ChannelDspState& s, bool highpassOn, bool lowpassOn, bool compOn) {
    const auto small = [](float v) { return !(std::fabs(v) >= kRestLevel); };
    if (!everyRunningState(s, highpassOn, lowpassOn, compOn, small)) return;
    everyRunningState(s, highpassOn, lowpassOn, compOn, [](float& v) {
        v = 0.0f;
        return true;
    });
}

}  // namespace strip

}  // namespace veldrun
