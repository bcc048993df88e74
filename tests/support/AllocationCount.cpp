#include "support/AllocationCount.h"

#include <cstdlib>
#include <new>

// The replacements below pair malloc with free; GCC, seeing them inlined into library
// templates, takes them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace veldrun {

thread_local bool countingHere = false;
std::atomic<int> allocations{0};
std::atomic<int> frees{0};

}  // namespace veldrun

void* operator new(std::size_t n) {
    if (veldrun::countingHere) ++veldrun::allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    if (veldrun::countingHere && p != nullptr) ++veldrun::frees;
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    if (veldrun::countingHere && p != nullptr) ++veldrun::frees;
    std::free(p);
}
