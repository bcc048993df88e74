#include "engine/MasterControls.h"

namespace veldrun {

MasterSnapshot MasterControls::current() const {
    std::lock_guard<std::mutex> lock(writeMutex_);
    return latest_;
}

void MasterControls::publishLocked(const MasterSnapshot& s) {
    slots_[writeSlot_] = s;
    // The filled slot goes to the middle, marked fresh; the writer takes whichever slot was
    // there (a set the reader never took is simply overwritten next time).
    writeSlot_ = middle_.exchange(writeSlot_ | kFresh, std::memory_order_acq_rel) & kSlotMask;
}

MasterSnapshot MasterControls::snapshot() {
    if (middle_.load(std::memory_order_relaxed) & kFresh)
        readSlot_ = middle_.exchange(readSlot_, std::memory_order_acq_rel) & kSlotMask;
    return slots_[readSlot_];
}

}  // namespace veldrun
