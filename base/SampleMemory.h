#pragma once
// Accounting of the memory decoded samples hold, so that no file and no sequence of files
// can make the engine hold more than a fixed amount. A sample is charged before its values
// are allocated and releases its charge when it is freed (on whichever thread lets go of
// it last: releasing is one atomic subtraction).
#include <atomic>
#include <cstdint>
#include <utility>

namespace veldrun {

class SampleMemoryBudget {
public:
    explicit SampleMemoryBudget(uint64_t limitBytes) : limit(limitBytes) {}
    SampleMemoryBudget(const SampleMemoryBudget&) = delete;
    SampleMemoryBudget& operator=(const SampleMemoryBudget&) = delete;

    // Adds bytes to what is charged; false (and nothing charged) when that would pass the limit.
    bool tryCharge(uint64_t bytes);
    void release(uint64_t bytes);
    uint64_t chargedBytes() const { return charged.load(std::memory_order_relaxed); }
    uint64_t limitBytes() const { return limit; }

private:
    const uint64_t limit;
    std::atomic<uint64_t> charged{0};
};

// The process-wide budget of decoded samples: veldrun::kMaxSampleMemoryBytes.
SampleMemoryBudget& decodedSampleMemory();

// What one sample holds of a budget; released when the charge is destroyed. Move-only.
class SampleMemoryCharge {
public:
    SampleMemoryCharge() = default;
    ~SampleMemoryCharge() { reset(); }
    SampleMemoryCharge(SampleMemoryCharge&& other) noexcept { *this = std::move(other); }
    SampleMemoryCharge& operator=(SampleMemoryCharge&& other) noexcept;
    SampleMemoryCharge(const SampleMemoryCharge&) = delete;
    SampleMemoryCharge& operator=(const SampleMemoryCharge&) = delete;

    // Charges bytes more to budget (the budget of an earlier charge, if any, stays the one
    // used); false when the budget refuses them.
    bool add(SampleMemoryBudget& budget, uint64_t bytes);
    // Gives back what is charged beyond bytes.
    void shrinkTo(uint64_t bytes);
    void reset() { shrinkTo(0); }
    uint64_t bytes() const { return held; }

private:
    SampleMemoryBudget* budget = nullptr;
    uint64_t held = 0;
};

}  // namespace veldrun
