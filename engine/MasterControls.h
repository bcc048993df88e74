#pragma once
// The master bus controls: what MASTER, MASTER_DSP, MASTER_LIMITER and SPACE set and the
// audio thread reads once per block.
//
// Threads: a command changes the settings as a whole set and publishes it at once; the
// audio thread takes the newest published set at the start of each block. A block therefore
// renders with every value of one command or of the one before, never with half of each.
// Publishing goes through three slots (the writer's, the reader's and the one between them,
// swapped by one atomic exchange on each side), so neither side waits for the other and the
// audio thread takes no lock.
#include <atomic>
#include <mutex>

#include "render/MasterBus.h"

namespace veldrun {

// One block's copy of the master controls.
struct MasterSnapshot {
    MasterSettings bus;         // gain 0..2 linear, EQ and compressor gains linear, width 0..1.6
    float reverbLevel = 0.45f;  // linear level of the reverb return, 0..1.15
};

class MasterControls {
public:
    // Control side: applies edit (called with a MasterSnapshot&) to the newest settings and
    // publishes the result whole. Writers take turns under a lock of their own, which the
    // audio thread never takes.
    template <class Edit>
    void update(Edit&& edit) {
        std::lock_guard<std::mutex> lock(writeMutex_);
        MasterSnapshot next = latest_;
        edit(next);
        latest_ = next;
        publishLocked(next);
    }
    // Control side: the newest settings published.
    MasterSnapshot current() const;
    // Audio thread, one at a time (it is called under the engine mutex): the newest set
    // published whole; bounded, lock-free and without allocation.
    MasterSnapshot snapshot();

private:
    static constexpr unsigned kSlotMask = 3u;
    static constexpr unsigned kFresh = 4u;  // the middle slot holds a set the reader has not taken

    void publishLocked(const MasterSnapshot& s);

    mutable std::mutex writeMutex_;
    MasterSnapshot latest_;    // writeMutex_
    MasterSnapshot slots_[3];  // each owned by one side at a time, or in the middle
    unsigned writeSlot_ = 1;   // writeMutex_
    unsigned readSlot_ = 0;    // the audio thread's
    std::atomic<unsigned> middle_{2};
};

}  // namespace veldrun
