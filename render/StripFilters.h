#pragma once
// Per-frame filter and dynamics stages of a channel strip: high-pass, resonant low-pass,
// serial three-band EQ and linked compressor. Each acts on one stereo frame (l, r) with
// the strip's own state; the block's coefficients come from the caller.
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
inline void highpass(ChannelDspState& s, float hp, float& l, float& r) {
    s.highpassState[0] += (l - s.highpassState[0]) * hp;
    s.highpassState[1] += (r - s.highpassState[1]) * hp;
    l -= s.highpassState[0];
    r -= s.highpassState[1];
}

// One side of the state-variable low-pass; state = {band, low}.
inline float svfSide(float* state, float f, float q, float x) {
    float b = state[0] + f * (x - state[1] - q * state[0]);
    b = std::clamp(b, -kSvfStateLimit, kSvfStateLimit);
    float lo = state[1] + f * b;
    lo = std::clamp(lo, -kSvfStateLimit, kSvfStateLimit);
    state[0] = b;
    state[1] = lo;
    return lo;
}

inline void lowpass(ChannelDspState& s, float f, float q, float& l, float& r) {
    l = svfSide(s.svfLeft, f, q, l);
    r = svfSide(s.svfRight, f, q, r);
}

// Serial bands: the mid band works on the low-shelved signal, the high band on the result.
// lowG/midG/highG are the band gains minus 1, so unit gains pass x unchanged.
inline float eqSide(ChannelDspState& s, int side, float lowG, float midG, float highG, float x) {
    s.eqLowState[side] += (x - s.eqLowState[side]) * kEqLowCoeff;
    float y = x + lowG * s.eqLowState[side];
    s.eqMidState[side] += (y - s.eqMidState[side]) * kEqMidCoeff;
    y = y + midG * (s.eqMidState[side] - s.eqLowState[side]);
    s.eqHighState[side] += (y - s.eqHighState[side]) * kEqHighCoeff;
    return y + highG * (y - s.eqHighState[side]);
}

// Peak follower on the louder side, one gain for both sides. slope = ratio - 1.
inline void compress(ChannelDspState& s, float threshold, float slope, float makeup, float& l,
                     float& r) {
    const float peak = std::max(std::fabs(l), std::fabs(r));
    s.compEnvelope += (peak - s.compEnvelope) * (peak > s.compEnvelope ? kCompAttack : kCompRelease);
    float g = makeup;
    if (s.compEnvelope > threshold) g = makeup / ((s.compEnvelope - threshold) * slope + 1.0f);
    l *= g;
    r *= g;
}

// Compressor output gain: grows with the amount of compression, at most 1.85.
inline float compMakeup(float threshold, float ratio) {
    const float product = (1.0f - threshold) * (ratio - 1.0f) * 0.16f;
    return product < 0.0f ? 1.0f : 1.0f + std::min(product, 0.85f);
}

}  // namespace strip
