#pragma once
// Filter and dynamics stages of a channel strip: high-pass, resonant low-pass, serial
// three-band EQ and linked compressor, over m stereo frames (l[i], r[i]) in place, with
// the strip's state held in locals for the block and stored back at its end.
#include <algorithm>
#include <cmath>

#include "render/ChannelDspState.h"

namespace strip {

// EQ one-pole coefficients per frame; at 44 100 Hz about 127 Hz, 1.22 kHz and 3.8 kHz.
constexpr float kEqLowCoeff = 0.018f;
constexpr float kEqMidCoeff = 0.16f;
constexpr float kEqHighCoeff = 0.42f;
// Low-pass state bound: keeps a high-resonance filter from running away.
constexpr float kSvfStateLimit = 4.0f;
constexpr float kCompAttack = 0.08f;
constexpr float kCompRelease = 0.015f;

// The filter and dynamics states of a strip, held in locals while a block runs.
struct FilterRun {
    float hpL, hpR;                  // high-pass
    float bandL, lowL, bandR, lowR;  // state-variable low-pass
    float eqLowL, eqMidL, eqHighL, eqLowR, eqMidR, eqHighR;
    float env;                       // compressor peak follower

    explicit FilterRun(const ChannelDspState& s)
        : hpL(s.highpassState[0]), hpR(s.highpassState[1]),
          bandL(s.svfLeft[0]), lowL(s.svfLeft[1]), bandR(s.svfRight[0]), lowR(s.svfRight[1]),
          eqLowL(s.eqLowState[0]), eqMidL(s.eqMidState[0]), eqHighL(s.eqHighState[0]),
          eqLowR(s.eqLowState[1]), eqMidR(s.eqMidState[1]), eqHighR(s.eqHighState[1]),
          env(s.compEnvelope) {}

    void store(ChannelDspState& s) const {
        s.highpassState[0] = hpL;
        s.highpassState[1] = hpR;
        s.svfLeft[0] = bandL;
        s.svfLeft[1] = lowL;
        s.svfRight[0] = bandR;
        s.svfRight[1] = lowR;
        s.eqLowState[0] = eqLowL;
        s.eqMidState[0] = eqMidL;
        s.eqHighState[0] = eqHighL;
        s.eqLowState[1] = eqLowR;
        s.eqMidState[1] = eqMidR;
        s.eqHighState[1] = eqHighR;
        s.compEnvelope = env;
    }
};

// A block's coefficients for the filter stages.
struct FilterCoeffs {
    float hp;                 // high-pass, per frame
    float lpF, lpQ;           // low-pass frequency and damping (1 / Q)
    float lowG, midG, highG;  // EQ band gains minus 1, so unit gains pass x unchanged
    float threshold, slope, makeup;  // compressor; slope = ratio - 1
};

// One-pole high-pass: subtracts the lowpassed signal.
inline float highpassStep(float& state, float hp, float x) {
    state += (x - state) * hp;
    return x - state;
}

// One side of the state-variable low-pass: b band, lo low.
inline float svfStep(float& b, float& lo, float f, float q, float x) {
    b = std::clamp(b + f * (x - lo - q * b), -kSvfStateLimit, kSvfStateLimit);
    lo = std::clamp(lo + f * b, -kSvfStateLimit, kSvfStateLimit);
    return lo;
}

// Serial bands: the mid band works on the low-shelved signal, the high band on the result.
inline float eqStep(float& low, float& mid, float& high, const FilterCoeffs& k, float x) {
    low += (x - low) * kEqLowCoeff;
    float y = x + k.lowG * low;
    mid += (y - mid) * kEqMidCoeff;
    y = y + k.midG * (mid - low);
    high += (y - high) * kEqHighCoeff;
    return y + k.highG * (y - high);
}

// Peak follower on the louder side, one gain for both sides.
inline void compressStep(float& env, const FilterCoeffs& k, float& l, float& r) {
    const float peak = std::max(std::fabs(l), std::fabs(r));
    env += (peak - env) * (peak > env ? kCompAttack : kCompRelease);
    float g = k.makeup;
    if (env > k.threshold) g = k.makeup / ((env - k.threshold) * k.slope + 1.0f);
    l *= g;
    r *= g;
}

// High-pass, low-pass, EQ and compressor over m frames in place, in one loop: each stage's
// state is its own serial chain, and running them side by side lets the chains overlap.
template <bool Highpass, bool Lowpass, bool Compress>
void filterFrames(FilterRun& f, const FilterCoeffs& k, float* l, float* r, int m) {
    for (int i = 0; i < m; ++i) {
        float xl = l[i], xr = r[i];
        if constexpr (Highpass) {
            xl = highpassStep(f.hpL, k.hp, xl);
            xr = highpassStep(f.hpR, k.hp, xr);
        }
        if constexpr (Lowpass) {
            xl = svfStep(f.bandL, f.lowL, k.lpF, k.lpQ, xl);
            xr = svfStep(f.bandR, f.lowR, k.lpF, k.lpQ, xr);
        }
        xl = eqStep(f.eqLowL, f.eqMidL, f.eqHighL, k, xl);
        xr = eqStep(f.eqLowR, f.eqMidR, f.eqHighR, k, xr);
        if constexpr (Compress) compressStep(f.env, k, xl, xr);
        l[i] = xl;
        r[i] = xr;
    }
}

// The filter stages that are on, over m frames of the strip's block.
inline void filter(ChannelDspState& s, const FilterCoeffs& k, bool highpassOn, bool lowpassOn,
                   bool compOn, float* l, float* r, int m) {
    FilterRun f(s);
    const int which = (highpassOn ? 4 : 0) | (lowpassOn ? 2 : 0) | (compOn ? 1 : 0);
    switch (which) {
        case 0: filterFrames<false, false, false>(f, k, l, r, m); break;
        case 1: filterFrames<false, false, true>(f, k, l, r, m); break;
        case 2: filterFrames<false, true, false>(f, k, l, r, m); break;
        case 3: filterFrames<false, true, true>(f, k, l, r, m); break;
        case 4: filterFrames<true, false, false>(f, k, l, r, m); break;
        case 5: filterFrames<true, false, true>(f, k, l, r, m); break;
        case 6: filterFrames<true, true, false>(f, k, l, r, m); break;
        default: filterFrames<true, true, true>(f, k, l, r, m); break;
    }
    f.store(s);
}

// Compressor output gain: grows with the amount of compression, at most 1.85.
inline float compMakeup(float threshold, float ratio) {
    const float product = (1.0f - threshold) * (ratio - 1.0f) * 0.16f;
    return product < 0.0f ? 1.0f : 1.0f + std::min(product, 0.85f);
}

}  // namespace strip
