/*
 * Keeps a running total of sample bytes under a fixed limit. Each SampleMemoryCharge remembers its
 * budget and its share, so that what add took can be given back by shrinkTo, reset or destruction.
 */
#include "base/SampleMemory.h"

#include "base/Limits.h"

namespace veldrun {

bool SampleMemoryBudget::tryCharge(uint64_t bytes) {
    uint64_t now = charged.load(std::memory_order_relaxed);
    do {
        // Written as a subtraction because now + bytes could overflow; the first test keeps limit
        // - bytes from wrapping. A failed exchange reloads now, so the limit is tested again on
        // each try.
        if (bytes > limit || now > limit - bytes) return false;
    } while (!charged.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

void SampleMemoryBudget::release(uint64_t bytes) {
    charged.fetch_sub(bytes, std::memory_order_relaxed);
}

SampleMemoryBudget& decodedSampleMemory() {
    static SampleMemoryBudget budget(veldrun::kMaxSampleMemoryBytes);
    return budget;
}

SampleMemoryCharge& SampleMemoryCharge::operator=(SampleMemoryCharge&& other) noexcept {
    if (this != &other) {
        reset();
        budget = other.budget;
        held = other.held;
        // Empties the source, so its destructor does not release the same bytes again.
        other.budget = nullptr;
        other.held = 0;
    }
    return *this;
}

bool SampleMemoryCharge::add(SampleMemoryBudget& to, uint64_t bytes) {
    SampleMemoryBudget& used = budget ? *budget : to;
    if (!used.tryCharge(bytes)) return false;
    budget = &used;
    held += bytes;
    return true;
}

void SampleMemoryCharge::shrinkTo(uint64_t bytes) {
    if (!budget || bytes >= held) return;
    budget->release(held - bytes);
    held = bytes;
}

}  // namespace veldrun
