#include "render/SoundFontStepWide.h"

#include <cmath>
#include <cstdint>

#include "render/PoleResponses.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VELDRUN_STEP_WIDE 1
#endif

namespace veldrun {

#if VELDRUN_STEP_WIDE

namespace {

bool detectWide() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

const bool gWide = detectWide();

#define WIDE __attribute__((target("avx2,fma")))

// Lane j of v in all eight lanes.
WIDE inline __m256 broadcastLane(__m256 v, int j) {
    return _mm256_permutevar8x32_ps(v, _mm256_set1_epi32(j));
}

// The four points around the frame at phase lo in the low half, at phase hi in the high.
WIDE inline __m256 loadPair(const float* x, uint64_t lo, uint64_t hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(x + (lo >> 32) - 1)),
                                _mm_loadu_ps(x + (hi >> 32) - 1), 1);
}

// Adds y into out[0..8) with the gains start + slope * index; index moves on by 8.
WIDE inline void mixEight(__m256 y, __m256 start, __m256 slope, __m256 index, float* out) {
    _mm256_storeu_ps(out, _mm256_fmadd_ps(y, _mm256_fmadd_ps(slope, index, start),
                                          _mm256_loadu_ps(out)));
}

// The eight source values of the frames at phase, phase + step, ... (32.32 fixed point from
// x), by the 4-point cubic (Catmull-Rom). Frames 0..3 load into the low halves and 4..7 into
// the high halves; a transpose within each half turns them into the four point vectors.
// The fraction's top 23 bits become a float in [1, 2) by their bit pattern.
WIDE inline __m256 interpolateEight(const float* x, uint64_t& phase, uint64_t stepFixed) {
    uint64_t p[8];
    p[0] = phase;
    for (int i = 1; i < 8; ++i) p[i] = p[i - 1] + stepFixed;
    phase = p[7] + stepFixed;
    const __m256 r0 = loadPair(x, p[0], p[4]), r1 = loadPair(x, p[1], p[5]);
    const __m256 r2 = loadPair(x, p[2], p[6]), r3 = loadPair(x, p[3], p[7]);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 a = _mm256_shuffle_ps(t0, t2, 0x44);  // x[k-1]
    const __m256 b = _mm256_shuffle_ps(t0, t2, 0xEE);  // x[k]
    const __m256 c = _mm256_shuffle_ps(t1, t3, 0x44);  // x[k+1]
    const __m256 d = _mm256_shuffle_ps(t1, t3, 0xEE);  // x[k+2]
    const __m256i bits = _mm256_setr_epi32(
        static_cast<int>(static_cast<uint32_t>(p[0])), static_cast<int>(static_cast<uint32_t>(p[1])),
        static_cast<int>(static_cast<uint32_t>(p[2])), static_cast<int>(static_cast<uint32_t>(p[3])),
        static_cast<int>(static_cast<uint32_t>(p[4])), static_cast<int>(static_cast<uint32_t>(p[5])),
        static_cast<int>(static_cast<uint32_t>(p[6])), static_cast<int>(static_cast<uint32_t>(p[7])));
    const __m256 f = _mm256_sub_ps(
        _mm256_castsi256_ps(_mm256_or_si256(_mm256_srli_epi32(bits, 9),
                                            _mm256_set1_epi32(0x3F800000))),
        _mm256_set1_ps(1.0f));
    // x1 + 0.5 f (x2 - x0 + f (2 x0 - 5 x1 + 4 x2 - x3 + f (3 (x1 - x2) + x3 - x0)))
    const __m256 t3c = _mm256_sub_ps(_mm256_fmadd_ps(_mm256_set1_ps(3.0f), _mm256_sub_ps(b, c), d), a);
    const __m256 t2c = _mm256_sub_ps(
        _mm256_fmadd_ps(_mm256_set1_ps(4.0f), c,
                        _mm256_fnmadd_ps(_mm256_set1_ps(5.0f), b, _mm256_add_ps(a, a))),
        d);
    const __m256 inner = _mm256_fmadd_ps(f, _mm256_fmadd_ps(f, t3c, t2c), _mm256_sub_ps(c, a));
    return _mm256_fmadd_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), f), inner, b);
}

// Eight outputs at a time of y[n] = p[n] - a1 y[n-1] - a2 y[n-2] (see PoleResponses):
// a group waits on the one before it only once.
struct PoleBlockEight {
    __m256 h[8];  // h[j]: the response to p of lane j, lanes before j zero
    __m256 r1, r2;

    WIDE PoleBlockEight(float a1, float a2) {
        const PoleResponses<8> r(a1, a2);
        // The response moved on by j lanes: a load from j floats before it, zeros in front.
        float padded[16] = {};
        for (int i = 0; i < 8; ++i) padded[8 + i] = r.h[i];
        for (int j = 0; j < 8; ++j) h[j] = _mm256_loadu_ps(padded + 8 - j);
        r1 = _mm256_loadu_ps(r.s1);
        r2 = _mm256_loadu_ps(r.s2);
    }

    WIDE __m256 outputs(__m256 p, __m256 prev1, __m256 prev2) const {
        __m256 even = _mm256_mul_ps(h[0], broadcastLane(p, 0));
        __m256 odd = _mm256_mul_ps(h[1], broadcastLane(p, 1));
        even = _mm256_fmadd_ps(h[2], broadcastLane(p, 2), even);
        odd = _mm256_fmadd_ps(h[3], broadcastLane(p, 3), odd);
        even = _mm256_fmadd_ps(h[4], broadcastLane(p, 4), even);
        odd = _mm256_fmadd_ps(h[5], broadcastLane(p, 5), odd);
        even = _mm256_fmadd_ps(h[6], broadcastLane(p, 6), even);
        odd = _mm256_fmadd_ps(h[7], broadcastLane(p, 7), odd);
        const __m256 forced = _mm256_add_ps(even, odd);
        return _mm256_fmadd_ps(r1, prev1, _mm256_fmadd_ps(r2, prev2, forced));
    }
};

}  // namespace

bool soundFontStepWideAvailable() { return gWide; }

WIDE double renderSoundFontStepWide(const float* data, double position, double step, int len,
                                    const SoundFontStepFilter& filter, SoundFontFilterState& st,
                                    const SoundFontStepGains& gains, float* left, float* right) {
    const double base = std::floor(position);
    const float* x = data + static_cast<int64_t>(base);
    constexpr double kOne = 4294967296.0;  // 2^32
    uint64_t phase = static_cast<uint64_t>((position - base) * kOne);
    const uint64_t stepFixed = static_cast<uint64_t>(step * kOne + 0.5);
    const __m256 gl = _mm256_set1_ps(gains.left), sl = _mm256_set1_ps(gains.slopeLeft);
    const __m256 gr = _mm256_set1_ps(gains.right), sr = _mm256_set1_ps(gains.slopeRight);
    const __m256 eight = _mm256_set1_ps(8.0f);
    __m256 index = _mm256_setr_ps(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f);
    if (!filter.on) {
        for (int j = 0; j < len; j += 8) {
            const __m256 y = interpolateEight(x, phase, stepFixed);
            mixEight(y, gl, sl, index, left + j);
            mixEight(y, gr, sr, index, right + j);
            index = _mm256_add_ps(index, eight);
        }
        return base + static_cast<double>(phase) / kOne;
    }
    const PoleBlockEight k(filter.a1, filter.a2);
    const __m256 b0 = _mm256_set1_ps(filter.b0), two = _mm256_set1_ps(2.0f);
    const __m256i back1 = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    const __m256i back2 = _mm256_setr_epi32(6, 7, 0, 1, 2, 3, 4, 5);
    // The last inputs before the group sit in lanes 6 and 7.
    __m256 prevIn = _mm256_setr_ps(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, st.x2, st.x1);
    __m256 prev1 = _mm256_set1_ps(st.y1), prev2 = _mm256_set1_ps(st.y2);
    for (int j = 0; j < len; j += 8) {
        const __m256 in = interpolateEight(x, phase, stepFixed);
        // x[n-1] and x[n-2]: the group moved on by one and two lanes, the lanes that fall
        // off the front taken from the group before.
        const __m256 in1 = _mm256_blend_ps(_mm256_permutevar8x32_ps(in, back1),
                                           _mm256_permutevar8x32_ps(prevIn, back1), 0x01);
        const __m256 in2 = _mm256_blend_ps(_mm256_permutevar8x32_ps(in, back2),
                                           _mm256_permutevar8x32_ps(prevIn, back2), 0x03);
        const __m256 p = _mm256_mul_ps(b0, _mm256_add_ps(_mm256_fmadd_ps(two, in1, in), in2));
        const __m256 y = k.outputs(p, prev1, prev2);
        prev1 = broadcastLane(y, 7);
        prev2 = broadcastLane(y, 6);
        prevIn = in;
        mixEight(y, gl, sl, index, left + j);
        mixEight(y, gr, sr, index, right + j);
        index = _mm256_add_ps(index, eight);
    }
    alignas(32) float last[8];
    _mm256_store_ps(last, prevIn);
    st.x1 = last[7];
    st.x2 = last[6];
    st.y1 = _mm256_cvtss_f32(prev1);
    st.y2 = _mm256_cvtss_f32(prev2);
    return base + static_cast<double>(phase) / kOne;
}

#else

bool soundFontStepWideAvailable() { return false; }

double renderSoundFontStepWide(const float*, double position, double, int,
                               const SoundFontStepFilter&, SoundFontFilterState&,
                               const SoundFontStepGains&, float*, float*) {
    return position;
}

#endif

}  // namespace veldrun
