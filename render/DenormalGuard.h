#pragma once
// Flush-to-zero and denormals-are-zero for the scope of a rendering callback, restored on
// exit. Feedback paths (echo, reverb, filters) would otherwise decay into denormal floats,
// which cost the CPU many times a normal multiply.
#include <xmmintrin.h>

namespace veldrun {

class DenormalGuard {
public:
    DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    ~DenormalGuard() { _mm_setcsr(saved_); }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved_;
};

}  // namespace veldrun
