#pragma once
// The master bus controls: what MASTER, MASTER_DSP, MASTER_LIMITER and SPACE set and the
// audio thread reads once per block.
//
// Threads: command threads store, the audio thread loads; every member is an atomic of its
// own and no lock is taken. A block rendered while a command stores may mix old and new
// values (each is independent of the others); the next block has them all.
#include <atomic>

#include "render/MasterBus.h"

namespace veldrun {

// One block's copy of the master controls.
struct MasterSnapshot {
    MasterSettings bus;
    float reverbLevel = 0.45f;  // linear level of the reverb return
};

class MasterControls {
public:
    // Audio thread (or any): loads every control once.
    MasterSnapshot snapshot() const;

    std::atomic<float> gain{1.0f};          // linear, 0..2
    std::atomic<float> reverbLevel{0.45f};  // linear, 0..1.15
    std::atomic<bool> dspEnabled{true};
    std::atomic<float> eqLowGain{1.28f};    // linear
    std::atomic<float> eqMidGain{0.91f};
    std::atomic<float> eqHighGain{1.32f};
    std::atomic<bool> compEnabled{true};
    std::atomic<float> compThreshold{0.22f};  // linear
    std::atomic<float> compRatio{2.2f};
    std::atomic<float> makeupGain{1.19f};     // linear
    std::atomic<float> width{1.18f};          // stereo width, 0..1.6
    std::atomic<float> boost{1.1f};           // linear, 1..1.5
    std::atomic<bool> limiterEnabled{true};
};

}  // namespace veldrun
