#pragma once
// The strip settings the full-load benchmarks share: every stage of the channel strip on
// (high-pass, resonant low-pass, EQ, compressor, warm-tube drive, chorus, echo).
#include "render/ChannelDspState.h"

namespace veldrun {

inline void everyStripStageOn(ChannelDspState& s) {
    s.highpassHz = 120.0f;
    s.lowpassHz = 5000.0f;
    s.lowpassQ = 4.0f;
    s.eqLowGain = 1.4f;
    s.eqMidGain = 0.8f;
    s.eqHighGain = 1.3f;
    s.compEnabled = true;
    s.compThreshold = 0.1f;
    s.fxType = 2;  // warm tube
    s.drive = 0.5f;
    s.chorusDepth = 0.6f;
    s.delayMix = 0.3f;
    s.delayFeedback = 0.5f;
}

}  // namespace veldrun
