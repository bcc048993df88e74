#pragma once
// Counts the allocations and frees made on a thread while it asks for it: a test binary that
// uses these gets global operator new and delete that count (support/AllocationCount.cpp).
#include <atomic>

namespace veldrun {

// Set on a thread for as long as its allocations and frees are to be counted.
extern thread_local bool countingHere;
extern std::atomic<int> allocations;
extern std::atomic<int> frees;

}  // namespace veldrun
