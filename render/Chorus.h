#pragma once
// Three-tap stereo chorus on the strip's 4800-sample rings: a left, a right and a shared
// centre tap, their delays swept by a slow and a fast oscillator.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/MathConstants.h"
#include "render/ChannelDspState.h"
#include "render/Float4.h"

namespace veldrun {

struct ChorusBlock {
    double sampleRate = 44100.0;
    double incA = 0.0;    // slow oscillator step, cycles per frame
    double incB = 0.0;    // fast oscillator step, cycles per frame
    double sweepA = 0.0;  // slow sweep depth, seconds
    double sweepB = 0.0;  // fast sweep depth, seconds
    float dryGain = 1.0f;
    float wetGain = 0.0f;
    // sin and cos of the centre and right taps' phase offsets, so each frame needs only
    // one sin/cos pair per oscillator.
    double centreSin = 0.0, centreCos = 1.0;
    double rightSin = 0.0, rightCos = 1.0;
    // sin and cos of one frame's phase step of each oscillator, for the rotation below.
    double stepSinA = 0.0, stepCosA = 1.0;
    double stepSinB = 0.0, stepCosB = 1.0;
};

// sin and cos of the two oscillators at their current phases. Computed exactly once per
// block, then advanced each frame by rotating with the step (in double precision the
// drift over a block is around 1e-13, far below a sample's resolution).
struct ChorusOscillators {
    double sinA = 0.0, cosA = 1.0;
    double sinB = 0.0, cosB = 1.0;
};

ChorusOscillators startChorusOscillators(const ChannelDspState& s);

// Per block: depth (used clamped to 0..1) and effect mix m give the chorus's values.
ChorusBlock makeChorusBlock(float depth, float m, double sampleRate);

namespace chorus {

constexpr std::size_t kRing = veldrun::kChorusRingFrames;
// Tap delays are held within +-(N - 3) samples. Then the read position
// p = w + N - D lies in [w + 3, w + 2N - 3] (w < N), so the four points k - 1 .. k + 2
// fall in [2, 3N - 2] and two conditional subtractions bring each into 0..N-1, whatever
// the rate. At the rates in use (8 kHz .. 192 kHz, delays -0.001 .. 0.0216 s) the bound
// is never reached; it only keeps an extreme or broken rate from reading off the ring.
constexpr double kMaxTapFrames = static_cast<double>(kRing - 3);

constexpr double kCentrePhase = 2.094395;  // centre tap leads the left by about 120 degrees
constexpr double kRightPhase = 4.18879;    // right tap by about 240 degrees

inline std::size_t wrapRing(std::size_t i) {
    if (i >= kRing) i -= kRing;
    if (i >= kRing) i -= kRing;
    return i;
}

// Where a tap at delay D samples behind write slot w reads: the ring index of its first
// point (k - 1) and the fraction t.
struct TapPoint {
    std::size_t i0;
    float t;
};

inline TapPoint tapPoint(std::size_t w, double D) {
    if (!(D <= kMaxTapFrames)) D = kMaxTapFrames;  // also catches NaN
    if (!(D >= -kMaxTapFrames)) D = -kMaxTapFrames;
    // Conversions go through signed integers: one instruction each, where unsigned ones
    // need a range test. Every value here is far below 2^53.
    const double p = static_cast<double>(static_cast<std::int64_t>(w + kRing)) - D;  // > 0
    const std::int64_t k = static_cast<std::int64_t>(p);  // p > 0, so trunc == floor
    return {wrapRing(static_cast<std::size_t>(k) - 1),
            static_cast<float>(p - static_cast<double>(k))};
}

// The four ring values around a tap point: in a row for every frame but a few per turn of
// the ring, wrapped at its end otherwise.
inline void tapValues(const float* ring, std::size_t i0, float& x0, float& x1, float& x2,
                      float& x3) {
    if (i0 + 3 < kRing) {
        x0 = ring[i0];
        x1 = ring[i0 + 1];
        x2 = ring[i0 + 2];
        x3 = ring[i0 + 3];
        return;
    }
    const std::size_t i1 = i0 + 1 == kRing ? 0 : i0 + 1;
    const std::size_t i2 = i1 + 1 == kRing ? 0 : i1 + 1;
    const std::size_t i3 = i2 + 1 == kRing ? 0 : i2 + 1;
    x0 = ring[i0];
    x1 = ring[i1];
    x2 = ring[i2];
    x3 = ring[i3];
}

inline float catmullRom(float x0, float x1, float x2, float x3, float t) {
    return x1 + t * (0.5f * (x2 - x0) +
                     t * ((x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3) +
                          t * (0.5f * (x3 - x0) + 1.5f * (x1 - x2))));
}

// Four-point Catmull-Rom read of ring at a tap point.
inline float readAt(const float* ring, TapPoint at) {
    float x0, x1, x2, x3;
    tapValues(ring, at.i0, x0, x1, x2, x3);
    return catmullRom(x0, x1, x2, x3, at.t);
}

// The four ring values of a tap point as one vector.
inline Float4 tapVector(const float* ring, std::size_t i0) {
    float x[4];
    if (i0 + 3 < kRing) {
        std::memcpy(x, ring + i0, sizeof x);  // in a row: one unaligned load
    } else {
        tapValues(ring, i0, x[0], x[1], x[2], x[3]);
    }
    Float4 v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

// Four reads at once, each the same as readAt: the taps' points are loaded as rows,
// transposed to one vector per point, and interpolated as one vector.
[[gnu::always_inline]] inline void readFour(const float* const ring[4], const TapPoint at[4],
                                            float out[4]) {
    const Float4 a = tapVector(ring[0], at[0].i0);
    const Float4 b = tapVector(ring[1], at[1].i0);
    const Float4 c = tapVector(ring[2], at[2].i0);
    const Float4 d = tapVector(ring[3], at[3].i0);
    const Float4 ab01 = pickLanes<0, 4, 1, 5>(a, b), cd01 = pickLanes<0, 4, 1, 5>(c, d);
    const Float4 ab23 = pickLanes<2, 6, 3, 7>(a, b), cd23 = pickLanes<2, 6, 3, 7>(c, d);
    const Float4 x0 = pickLanes<0, 1, 4, 5>(ab01, cd01), x1 = pickLanes<2, 3, 6, 7>(ab01, cd01);
    const Float4 x2 = pickLanes<0, 1, 4, 5>(ab23, cd23), x3 = pickLanes<2, 3, 6, 7>(ab23, cd23);
    const Float4 t = {at[0].t, at[1].t, at[2].t, at[3].t};
    const Float4 v = x1 + t * (0.5f * (x2 - x0) +
                               t * ((x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3) +
                                    t * (0.5f * (x3 - x0) + 1.5f * (x1 - x2))));
    std::memcpy(out, &v, sizeof v);
}

// Four-point Catmull-Rom read of ring at delay D samples behind write slot w.
inline float readTap(const float* ring, std::size_t w, double D) {
    return readAt(ring, tapPoint(w, D));
}

// Tap points of one sub-block, worked out ahead of the audio: they depend only on the
// oscillators and the write slot, so the loops that compute them carry no audio and
// vectorise, and the audio loop is left with the reads and the mix.
constexpr int kPlanFrames = 128;
struct TapPlan {
    double sinA[kPlanFrames], cosA[kPlanFrames], sinB[kPlanFrames], cosB[kPlanFrames];
    int centre[kPlanFrames], left[kPlanFrames], right[kPlanFrames];  // first point, k - 1
    float tCentre[kPlanFrames], tLeft[kPlanFrames], tRight[kPlanFrames];
};

// tapPoint over lanes: the same arithmetic, with the clamps as selections and the
// conversions through 32-bit integers (p stays below 3N), so a loop of it vectorises.
// Bounded: the caller knows |D| <= kMaxTapFrames, and the clamps are left out.
template <bool Bounded>
inline void tapPointLane(double wRing, double D, int& i0, float& t) {
    if constexpr (!Bounded) {
        D = D <= kMaxTapFrames ? D : kMaxTapFrames;  // also catches NaN
        D = D >= -kMaxTapFrames ? D : -kMaxTapFrames;
    }
    const double p = wRing - D;  // > 0
    const int k = static_cast<int>(p);  // p > 0, so trunc == floor
    int i = k - 1;
    constexpr int n = static_cast<int>(kRing);
    i = i >= n ? i - n : i;
    i = i >= n ? i - n : i;
    i0 = i;
    t = static_cast<float>(p - static_cast<double>(k));
}

}  // namespace chorus

// The chorus's running state, held in locals while a block runs: load, plan a sub-block
// of tap points, step once per frame, store. osc comes from startChorusOscillators at the
// block start.
struct ChorusRun {
    const ChorusBlock& c;
    float* ringL;
    float* ringR;
    std::size_t w;
    double phaseA, phaseB;
    double sinA, cosA, sinB, cosB;

    ChorusRun(ChannelDspState& s, const ChorusBlock& block, const ChorusOscillators& osc)
        : c(block),
          ringL(s.chorusBufferLeft.data()),
          ringR(s.chorusBufferRight.data()),
          w(s.chorusWriteIndex),
          phaseA(s.chorusPhaseA),
          phaseB(s.chorusPhaseB),
          sinA(osc.sinA),
          cosA(osc.cosA),
          sinB(osc.sinB),
          cosB(osc.cosB) {}

    void store(ChannelDspState& s, ChorusOscillators& osc) const {
        s.chorusWriteIndex = w;
        s.chorusPhaseA = phaseA;
        s.chorusPhaseB = phaseB;
        osc = {sinA, cosA, sinB, cosB};
    }

    // Advances the oscillators over m <= kPlanFrames frames and fills plan with the tap
    // points of each: the same values step() computes frame by frame.
    void plan(chorus::TapPlan& plan, int m) {
        using namespace chorus;
        double a = phaseA, b = phaseB;
        double sa = sinA, ca = cosA, sb = sinB, cb = cosB;
        for (int i = 0; i < m; ++i) {
            a += c.incA;
            if (a >= 1.0) a -= 1.0;
            b += c.incB;
            if (b >= 1.0) b -= 1.0;
            const double nsa = sa * c.stepCosA + ca * c.stepSinA;
            const double nca = ca * c.stepCosA - sa * c.stepSinA;
            const double nsb = sb * c.stepCosB + cb * c.stepSinB;
            const double ncb = cb * c.stepCosB - sb * c.stepSinB;
            sa = nsa;
            ca = nca;
            sb = nsb;
            cb = ncb;
            plan.sinA[i] = sa;
            plan.cosA[i] = ca;
            plan.sinB[i] = sb;
            plan.cosB[i] = cb;
        }
        phaseA = a;
        phaseB = b;
        sinA = sa;
        cosA = ca;
        sinB = sb;
        cosB = cb;

        // Every delay is at most this far from 0: |sin| and |cos| stay within 1 (the
        // rotation drifts by ~1e-13), and the tap offsets combine them with weights of
        // magnitude at most 1.5 (slow) and 1 (fast). Well within the ring's bound (half of
        // it, a wide margin), the clamps cannot act and are left out.
        const double reach = (0.0128 + 1.5 * std::fabs(c.sweepA) + 1.5 * std::fabs(c.sweepB)) *
                             std::fabs(c.sampleRate);
        if (reach < 0.5 * kMaxTapFrames) {
            planTaps<true>(plan, m);
        } else {
            planTaps<false>(plan, m);
        }
    }

    template <bool Bounded>
    void planTaps(chorus::TapPlan& plan, int m) const {
        using namespace chorus;
        const double sr = c.sampleRate, sweepA = c.sweepA, sweepB = c.sweepB;
        const double centreCos = c.centreCos, centreSin = c.centreSin;
        const double rightCos = c.rightCos, rightSin = c.rightSin;
        // The write slot of frame i, plus N, as a double; it passes N only by wrapping.
        const int w0 = static_cast<int>(w);
        constexpr int n = static_cast<int>(kRing);
        for (int i = 0; i < m; ++i) {
            const double sA = plan.sinA[i], cA = plan.cosA[i];
            const double sB = plan.sinB[i], cB = plan.cosB[i];
            const double sCentre = sA * centreCos + cA * centreSin;
            const double sRight = sA * rightCos + cA * rightSin;
            const double dCentre = (0.0104 + sweepA * sCentre + sweepB * (sB + cB) * 0.5) * sr;
            const double dLeft = (0.0078 + sweepA * sA + sweepB * sB) * sr;
            const double dRight = (0.0128 + sweepA * sRight + sweepB * cB) * sr;
            int wi = w0 + i;
            wi = wi >= n ? wi - n : wi;
            const double wRing = static_cast<double>(wi + n);
            tapPointLane<Bounded>(wRing, dCentre, plan.centre[i], plan.tCentre[i]);
            tapPointLane<Bounded>(wRing, dLeft, plan.left[i], plan.tLeft[i]);
            tapPointLane<Bounded>(wRing, dRight, plan.right[i], plan.tRight[i]);
        }
    }

    // Frame i of a planned sub-block: writes it, reads the three taps, mixes them in.
    [[gnu::always_inline]] void stepPlanned(const chorus::TapPlan& plan, int i, float& l,
                                            float& r) {
        using namespace chorus;
        // Gains in locals: the ring stores could alias the block's fields otherwise.
        const float dry = c.dryGain, wet = c.wetGain;
        ringL[w] = l;
        ringR[w] = r;
        const TapPoint atCentre{static_cast<std::size_t>(plan.centre[i]), plan.tCentre[i]};
        const float* const rings[4] = {ringL, ringR, ringL, ringR};
        const TapPoint at[4] = {atCentre, atCentre,
                                {static_cast<std::size_t>(plan.left[i]), plan.tLeft[i]},
                                {static_cast<std::size_t>(plan.right[i]), plan.tRight[i]}};
        float tap[4];
        readFour(rings, at, tap);
        const float centre = 0.45f * ((tap[0] + tap[1]) * 0.5f);
        w = w + 1 == kRing ? 0 : w + 1;

        l = l * dry + wet * (0.72f * tap[2] + centre);
        r = r * dry + wet * (0.72f * tap[3] + centre);
    }
};

}  // namespace veldrun
