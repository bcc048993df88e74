#pragma once
// Four lanes of float (a GCC/Clang vector type, lowered to what the target has): each lane
// is computed exactly as scalar code would compute it.

namespace veldrun {

typedef float Float4 __attribute__((vector_size(16)));
typedef int Int4 __attribute__((vector_size(16)));

// Lane selection from two vectors: lanes 0..3 of a, then 4..7 of b.
template <int I0, int I1, int I2, int I3>
inline Float4 pickLanes(Float4 a, Float4 b) {
#if defined(__clang__)
    return __builtin_shufflevector(a, b, I0, I1, I2, I3);
#else
    return __builtin_shuffle(a, b, Int4{I0, I1, I2, I3});
#endif
}

}  // namespace veldrun
