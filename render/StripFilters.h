#pragma once
// Filter and dynamics stages of a channel strip: high-pass, resonant low-pass, serial
// three-band EQ and linked compressor. Each runs over m stereo frames (l[i], r[i]) in
// place, with the strip's state held in locals for the run and stored back at its end:
// one stage at a time over the block keeps each loop's only serial dependency its own
// state, so the two sides and consecutive frames overlap in the processor.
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

// One-pole high-pass: subtracts the lowpassed signal. hp is the per-frame coefficient.
inline void highpass(ChannelDspState& s, float hp, float* l, float* r, int m) {
    float sl = s.highpassState[0], sr = s.highpassState[1];
    for (int i = 0; i < m; ++i) {
        sl += (l[i] - sl) * hp;
        sr += (r[i] - sr) * hp;
        l[i] -= sl;
        r[i] -= sr;
    }
    s.highpassState[0] = sl;
    s.highpassState[1] = sr;
}

// One frame of one side of the state-variable low-pass: b band, lo low.
inline float svfStep(float& b, float& lo, float f, float q, float x) {
    b = std::clamp(b + f * (x - lo - q * b), -kSvfStateLimit, kSvfStateLimit);
    lo = std::clamp(lo + f * b, -kSvfStateLimit, kSvfStateLimit);
    return lo;
}

inline void lowpass(ChannelDspState& s, float f, float q, float* l, float* r, int m) {
    float bl = s.svfLeft[0], ll = s.svfLeft[1];
    float br = s.svfRight[0], lr = s.svfRight[1];
    for (int i = 0; i < m; ++i) {
        l[i] = svfStep(bl, ll, f, q, l[i]);
        r[i] = svfStep(br, lr, f, q, r[i]);
    }
    s.svfLeft[0] = bl;
    s.svfLeft[1] = ll;
    s.svfRight[0] = br;
    s.svfRight[1] = lr;
}

// One side's EQ states, in band order.
struct EqSide {
    float low, mid, high;
};

// Serial bands: the mid band works on the low-shelved signal, the high band on the result.
// lowG/midG/highG are the band gains minus 1, so unit gains pass x unchanged.
inline float eqStep(EqSide& e, float lowG, float midG, float highG, float x) {
    e.low += (x - e.low) * kEqLowCoeff;
    float y = x + lowG * e.low;
    e.mid += (y - e.mid) * kEqMidCoeff;
    y = y + midG * (e.mid - e.low);
    e.high += (y - e.high) * kEqHighCoeff;
    return y + highG * (y - e.high);
}

inline void eq(ChannelDspState& s, float lowG, float midG, float highG, float* l, float* r,
               int m) {
    EqSide el{s.eqLowState[0], s.eqMidState[0], s.eqHighState[0]};
    EqSide er{s.eqLowState[1], s.eqMidState[1], s.eqHighState[1]};
    for (int i = 0; i < m; ++i) {
        l[i] = eqStep(el, lowG, midG, highG, l[i]);
        r[i] = eqStep(er, lowG, midG, highG, r[i]);
    }
    s.eqLowState[0] = el.low;
    s.eqMidState[0] = el.mid;
    s.eqHighState[0] = el.high;
    s.eqLowState[1] = er.low;
    s.eqMidState[1] = er.mid;
    s.eqHighState[1] = er.high;
}

// Peak follower on the louder side, one gain for both sides. slope = ratio - 1.
inline void compress(ChannelDspState& s, float threshold, float slope, float makeup, float* l,
                     float* r, int m) {
    float env = s.compEnvelope;
    for (int i = 0; i < m; ++i) {
        const float peak = std::max(std::fabs(l[i]), std::fabs(r[i]));
        env += (peak - env) * (peak > env ? kCompAttack : kCompRelease);
        float g = makeup;
        if (env > threshold) g = makeup / ((env - threshold) * slope + 1.0f);
        l[i] *= g;
        r[i] *= g;
    }
    s.compEnvelope = env;
}

// Compressor output gain: grows with the amount of compression, at most 1.85.
inline float compMakeup(float threshold, float ratio) {
    const float product = (1.0f - threshold) * (ratio - 1.0f) * 0.16f;
    return product < 0.0f ? 1.0f : 1.0f + std::min(product, 0.85f);
}

}  // namespace strip
