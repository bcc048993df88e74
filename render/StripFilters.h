#pragma once
// Filter and dynamics stages of a channel strip: high-pass, resonant low-pass, serial
// three-band EQ and linked compressor, over m stereo frames (l[i], r[i]) in place, with
// the strip's state held in locals for the block and stored back at its end.
#include <algorithm>
#include <cmath>

#include "render/ChannelDspState.h"
#include "render/Float4.h"

namespace veldrun {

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

    // A settled strip: every state 0 (fills an unused slot of a group).
    FilterRun()
        : hpL(0), hpR(0), bandL(0), lowL(0), bandR(0), lowR(0), eqLowL(0), eqMidL(0),
          eqHighL(0), eqLowR(0), eqMidR(0), eqHighR(0), env(0) {}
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

// Peak follower on the louder side, one gain for both sides.
inline void compressStep(float& env, const FilterCoeffs& k, float& l, float& r) {
    const float peak = std::max(std::fabs(l), std::fabs(r));
    env += (peak - env) * (peak > env ? kCompAttack : kCompRelease);
    float g = k.makeup;
    if (env > k.threshold) g = k.makeup / ((env - k.threshold) * k.slope + 1.0f);
    l *= g;
    r *= g;
}

// Left and right side by side in lanes 0 and 1 of one vector (the other lanes carry zeros,
// or a second strip).
typedef Float4 Lanes;

inline Lanes clampLanes(Lanes v, Lanes lo, Lanes hi) {
    return v < lo ? lo : (hi < v ? hi : v);  // as std::clamp: NaN passes through
}

// std::fabs in each lane: the sign bit cleared.
inline Lanes absLanes(Lanes v) {
    const Int4 mask = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    return reinterpret_cast<Lanes>(reinterpret_cast<Int4>(v) & mask);
}

// High-pass, low-pass, EQ and compressor over m frames in place, in one loop: each stage's
// state is its own serial chain, and running them side by side lets the chains overlap.
// The two sides share every instruction up to the compressor, which links them.
template <bool Highpass, bool Lowpass, bool Compress>
void filterFrames(FilterRun& f, const FilterCoeffs& k, float* l, float* r, int m) {
    Lanes hp = {f.hpL, f.hpR, 0.0f, 0.0f};
    Lanes band = {f.bandL, f.bandR, 0.0f, 0.0f};
    Lanes low = {f.lowL, f.lowR, 0.0f, 0.0f};
    Lanes eqLow = {f.eqLowL, f.eqLowR, 0.0f, 0.0f};
    Lanes eqMid = {f.eqMidL, f.eqMidR, 0.0f, 0.0f};
    Lanes eqHigh = {f.eqHighL, f.eqHighR, 0.0f, 0.0f};
    const Lanes limLo = {-kSvfStateLimit, -kSvfStateLimit, -kSvfStateLimit, -kSvfStateLimit};
    const Lanes limHi = {kSvfStateLimit, kSvfStateLimit, kSvfStateLimit, kSvfStateLimit};
    const float hpK = k.hp, lpF = k.lpF, lpQ = k.lpQ;
    const float lowG = k.lowG, midG = k.midG, highG = k.highG;
    float env = f.env;
    for (int i = 0; i < m; ++i) {
        Lanes x = {l[i], r[i], 0.0f, 0.0f};
        if constexpr (Highpass) {  // one-pole: subtracts the lowpassed signal
            hp += (x - hp) * hpK;
            x = x - hp;
        }
        if constexpr (Lowpass) {  // state-variable: band and low states, bounded
            band = clampLanes(band + lpF * (x - low - lpQ * band), limLo, limHi);
            low = clampLanes(low + lpF * band, limLo, limHi);
            x = low;
        }
        // Serial EQ bands: the mid band works on the low-shelved signal, the high band on
        // the result.
        eqLow += (x - eqLow) * kEqLowCoeff;
        Lanes y = x + lowG * eqLow;
        eqMid += (y - eqMid) * kEqMidCoeff;
        y = y + midG * (eqMid - eqLow);
        eqHigh += (y - eqHigh) * kEqHighCoeff;
        y = y + highG * (y - eqHigh);
        float xl = y[0], xr = y[1];
        if constexpr (Compress) compressStep(env, k, xl, xr);
        l[i] = xl;
        r[i] = xr;
    }
    f.hpL = hp[0], f.hpR = hp[1];
    f.bandL = band[0], f.bandR = band[1];
    f.lowL = low[0], f.lowR = low[1];
    f.eqLowL = eqLow[0], f.eqLowR = eqLow[1];
    f.eqMidL = eqMid[0], f.eqMidR = eqMid[1];
    f.eqHighL = eqHigh[0], f.eqHighR = eqHigh[1];
    f.env = env;
}

// Two strips side by side in one vector: lanes 0 and 1 carry the first strip's left and
// right, lanes 2 and 3 the second's. The filters are chains of one-frame feedback, so a
// single strip waits on their latency; V vectors carry 2V strips whose chains run
// interleaved in one loop. Each lane is computed exactly as filterFrames computes it.
template <bool Highpass, bool Lowpass, bool Compress, int V>
void filterGroupFrames(FilterRun* const f[2 * V], const FilterCoeffs* const k[2 * V],
                       float* const l[2 * V], float* const r[2 * V], int m) {
    Lanes hp[V], band[V], low[V], eqLow[V], eqMid[V], eqHigh[V];
    Lanes hpK[V], lpF[V], lpQ[V], lowG[V], midG[V], highG[V];
    float env[2 * V];
    for (int v = 0; v < V; ++v) {
        const FilterRun& a = *f[2 * v];
        const FilterRun& b = *f[2 * v + 1];
        const FilterCoeffs& ka = *k[2 * v];
        const FilterCoeffs& kb = *k[2 * v + 1];
        hp[v] = Lanes{a.hpL, a.hpR, b.hpL, b.hpR};
        band[v] = Lanes{a.bandL, a.bandR, b.bandL, b.bandR};
        low[v] = Lanes{a.lowL, a.lowR, b.lowL, b.lowR};
        eqLow[v] = Lanes{a.eqLowL, a.eqLowR, b.eqLowL, b.eqLowR};
        eqMid[v] = Lanes{a.eqMidL, a.eqMidR, b.eqMidL, b.eqMidR};
        eqHigh[v] = Lanes{a.eqHighL, a.eqHighR, b.eqHighL, b.eqHighR};
        hpK[v] = Lanes{ka.hp, ka.hp, kb.hp, kb.hp};
        lpF[v] = Lanes{ka.lpF, ka.lpF, kb.lpF, kb.lpF};
        lpQ[v] = Lanes{ka.lpQ, ka.lpQ, kb.lpQ, kb.lpQ};
        lowG[v] = Lanes{ka.lowG, ka.lowG, kb.lowG, kb.lowG};
        midG[v] = Lanes{ka.midG, ka.midG, kb.midG, kb.midG};
        highG[v] = Lanes{ka.highG, ka.highG, kb.highG, kb.highG};
        env[2 * v] = a.env;
        env[2 * v + 1] = b.env;
    }
    const Lanes limLo = {-kSvfStateLimit, -kSvfStateLimit, -kSvfStateLimit, -kSvfStateLimit};
    const Lanes limHi = {kSvfStateLimit, kSvfStateLimit, kSvfStateLimit, kSvfStateLimit};
    // The compressors of the group as one vector of 2V lanes: {first, second, third,
    // fourth strip}; unused lanes follow the first strip's settings on silence.
    Lanes envV = {}, thrV = {}, slopeV = {}, makeupV = {};
    for (int g = 0; g < 4; ++g) {
        const FilterCoeffs& kg = *k[g < 2 * V ? g : 0];
        envV[g] = g < 2 * V ? env[g] : 0.0f;
        thrV[g] = kg.threshold;
        slopeV[g] = kg.slope;
        makeupV[g] = kg.makeup;
    }
    const Lanes attackV = {kCompAttack, kCompAttack, kCompAttack, kCompAttack};
    const Lanes releaseV = {kCompRelease, kCompRelease, kCompRelease, kCompRelease};
    const Lanes oneV = {1.0f, 1.0f, 1.0f, 1.0f};
    for (int i = 0; i < m; ++i) {
        Lanes y[2] = {};
        for (int v = 0; v < V; ++v) {
            Lanes x = {l[2 * v][i], r[2 * v][i], l[2 * v + 1][i], r[2 * v + 1][i]};
            if constexpr (Highpass) {
                hp[v] += (x - hp[v]) * hpK[v];
                x = x - hp[v];
            }
            if constexpr (Lowpass) {
                band[v] = clampLanes(band[v] + lpF[v] * (x - low[v] - lpQ[v] * band[v]), limLo, limHi);
                low[v] = clampLanes(low[v] + lpF[v] * band[v], limLo, limHi);
                x = low[v];
            }
            eqLow[v] += (x - eqLow[v]) * kEqLowCoeff;
            Lanes yv = x + lowG[v] * eqLow[v];
            eqMid[v] += (yv - eqMid[v]) * kEqMidCoeff;
            yv = yv + midG[v] * (eqMid[v] - eqLow[v]);
            eqHigh[v] += (yv - eqHigh[v]) * kEqHighCoeff;
            y[v] = yv + highG[v] * (yv - eqHigh[v]);
        }
        if constexpr (Compress) {
            // compressStep in every lane: the peak of each strip's two sides, its follower
            // and its gain, then that gain on both sides.
            const Lanes a0 = absLanes(y[0]), a1 = absLanes(y[1]);
            const Lanes lefts = pickLanes<0, 2, 4, 6>(a0, a1);
            const Lanes rights = pickLanes<1, 3, 5, 7>(a0, a1);
            const Lanes peak = lefts < rights ? rights : lefts;  // std::max(left, right)
            envV += (peak - envV) * (peak > envV ? attackV : releaseV);
            const Lanes reduced = makeupV / ((envV - thrV) * slopeV + oneV);
            const Lanes gain = envV > thrV ? reduced : makeupV;
            y[0] *= pickLanes<0, 0, 1, 1>(gain, gain);
            y[1] *= pickLanes<2, 2, 3, 3>(gain, gain);
        }
        for (int v = 0; v < V; ++v) {
            l[2 * v][i] = y[v][0];
            r[2 * v][i] = y[v][1];
            l[2 * v + 1][i] = y[v][2];
            r[2 * v + 1][i] = y[v][3];
        }
    }
    for (int g = 0; g < 2 * V; ++g) env[g] = envV[g];
    for (int v = 0; v < V; ++v) {
        FilterRun& a = *f[2 * v];
        FilterRun& b = *f[2 * v + 1];
        a.hpL = hp[v][0], a.hpR = hp[v][1], b.hpL = hp[v][2], b.hpR = hp[v][3];
        a.bandL = band[v][0], a.bandR = band[v][1], b.bandL = band[v][2], b.bandR = band[v][3];
        a.lowL = low[v][0], a.lowR = low[v][1], b.lowL = low[v][2], b.lowR = low[v][3];
        a.eqLowL = eqLow[v][0], a.eqLowR = eqLow[v][1];
        b.eqLowL = eqLow[v][2], b.eqLowR = eqLow[v][3];
        a.eqMidL = eqMid[v][0], a.eqMidR = eqMid[v][1];
        b.eqMidL = eqMid[v][2], b.eqMidR = eqMid[v][3];
        a.eqHighL = eqHigh[v][0], a.eqHighR = eqHigh[v][1];
        b.eqHighL = eqHigh[v][2], b.eqHighR = eqHigh[v][3];
        a.env = env[2 * v];
        b.env = env[2 * v + 1];
    }
}

// The filter stages, with the same stages on in each, over m frames of 2V strips.
template <int V>
void filterGroup(int which, FilterRun* const f[2 * V], const FilterCoeffs* const k[2 * V],
                 float* const l[2 * V], float* const r[2 * V], int m) {
    switch (which) {
        case 0: filterGroupFrames<false, false, false, V>(f, k, l, r, m); break;
        case 1: filterGroupFrames<false, false, true, V>(f, k, l, r, m); break;
        case 2: filterGroupFrames<false, true, false, V>(f, k, l, r, m); break;
        case 3: filterGroupFrames<false, true, true, V>(f, k, l, r, m); break;
        case 4: filterGroupFrames<true, false, false, V>(f, k, l, r, m); break;
        case 5: filterGroupFrames<true, false, true, V>(f, k, l, r, m); break;
        case 6: filterGroupFrames<true, true, false, V>(f, k, l, r, m); break;
        default: filterGroupFrames<true, true, true, V>(f, k, l, r, m); break;
    }
}

// Which filter stages are on, as the index filter() and filterGroup() switch on.
inline int filterKind(bool highpassOn, bool lowpassOn, bool compOn) {
    return (highpassOn ? 4 : 0) | (lowpassOn ? 2 : 0) | (compOn ? 1 : 0);
}

// The filter stages that are on, over m frames of the strip's block.
inline void filter(ChannelDspState& s, const FilterCoeffs& k, bool highpassOn, bool lowpassOn,
                   bool compOn, float* l, float* r, int m) {
    FilterRun f(s);
    switch (filterKind(highpassOn, lowpassOn, compOn)) {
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

}  // namespace veldrun
