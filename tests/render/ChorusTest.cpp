// Chorus: output against a plain reference, depth clamp, and taps kept inside the ring.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/ChannelStrip.h"
#include "render/Chorus.h"

using namespace veldrun;

namespace {

constexpr int kN = 4800;

// The chorus written plainly: double-precision delays, sin of every tap phase, and
// indices wrapped with a signed modulo.
struct RefChorus {
    std::vector<float> ringL = std::vector<float>(kN), ringR = std::vector<float>(kN);
    long w = 0;
    double phA = 0.0, phB = 0.37;

    float tap(const std::vector<float>& ring, double D) const {
        const double p = (w + kN) - D;
        const long k = static_cast<long>(p);
        const double t = p - std::floor(p);
        auto at = [&](long i) { return static_cast<double>(ring[((i % kN) + kN) % kN]); };
        const double x0 = at(k - 1), x1 = at(k), x2 = at(k + 1), x3 = at(k + 2);
        return static_cast<float>(x1 + t * (0.5 * (x2 - x0) + t * ((x0 - 2.5 * x1 + 2 * x2 - 0.5 * x3) +
                                                                   t * (0.5 * (x3 - x0) + 1.5 * (x1 - x2)))));
    }

    void frame(float depth, float m, double sr, float& l, float& r) {
        ringL[w] = l;
        ringR[w] = r;
        const double d = std::clamp(depth, 0.0f, 1.0f);
        phA += (0.95 + 0.9 * d) / sr;
        if (phA >= 1) phA -= 1;
        phB += (2.2 + 3.4 * std::pow(d, 1.25)) / sr;
        if (phB >= 1) phB -= 1;
        const double a = 0.0016 + 0.0032 * d, b = 0.0004 + 0.0036 * std::pow(d, 1.4);
        const double th = 2 * M_PI * phA, sB = std::sin(2 * M_PI * phB), cB = std::cos(2 * M_PI * phB);
        const double dc = (0.0104 + a * std::sin(th + 2.094395) + b * (sB + cB) / 2) * sr;
        const double dl = (0.0078 + a * std::sin(th) + b * sB) * sr;
        const double dr = (0.0128 + a * std::sin(th + 4.18879) + b * cB) * sr;
        const double centre = 0.45 * (tap(ringL, dc) + tap(ringR, dc)) / 2;
        const double tl = tap(ringL, dl), tr = tap(ringR, dr);
        w = (w + 1) % kN;
        const double amount = d * m, dry = std::max(1 - 0.45 * amount, 0.2), wet = 1.15 * amount;
        l = static_cast<float>(l * dry + wet * (0.72 * tl + centre));
        r = static_cast<float>(r * dry + wet * (0.72 * tr + centre));
    }
};

std::vector<float> tone(int n, double cyclesPerFrame, float amp) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = amp * static_cast<float>(std::sin(6.283185307179586 * cyclesPerFrame * i));
    return v;
}

// Runs a chorus-only strip and the reference over the same input; the signal stops halfway
// so the tail (silent input, chorus still on) is compared too.
void compareWithReference(double sr, float depth, float mix, int n) {
    ChannelDspState s;
    s.chorusDepth = depth;
    s.fxMix = mix;
    s.reverbSend = 0;
    std::vector<float> l = tone(n, 0.013, 0.7f), r = tone(n, 0.0021, 0.5f);
    for (int i = n / 2; i < n; ++i) l[i] = r[i] = 0.0f;
    std::vector<float> mixL(n), mixR(n), send(n);
    for (int at = 0; at < n; at += 256) {
        const int len = std::min(256, n - at);
        processChannelStrip(s, l.data() + at, r.data() + at, len, sr, mixL.data() + at,
                            mixR.data() + at, send.data() + at, send.data() + at);
    }
    RefChorus ref;
    for (int i = 0; i < n; ++i) {
        float x = l[i], y = r[i];
        ref.frame(depth, mix, sr, x, y);
        ASSERT_NEAR(mixL[i], x, 1e-6) << "sr " << sr << " frame " << i;
        ASSERT_NEAR(mixR[i], y, 1e-6) << "sr " << sr << " frame " << i;
    }
}

}  // namespace

TEST(ChorusTest, MatchesReferenceAcrossRatesAndDepths) {
    // Two seconds at 8 kHz and 192 kHz cover whole oscillator cycles, including the moments
    // where the left tap's delay goes below zero at full depth.
    compareWithReference(44100, 0.6f, 1.0f, 20000);
    compareWithReference(8000, 1.0f, 1.0f, 16000);
    compareWithReference(192000, 1.0f, 0.7f, 384000);
    compareWithReference(48000, 0.01f, 1.0f, 5000);
}

TEST(ChorusTest, DepthAboveOneActsAsOne) {
    ChannelDspState a, b;
    a.chorusDepth = 1.2f;
    b.chorusDepth = 1.0f;
    const std::vector<float> in = tone(3000, 0.01, 0.5f);
    std::vector<float> outA(3000), outB(3000), send(3000);
    processChannelStrip(a, in.data(), in.data(), 3000, 44100, outA.data(), outA.data(), send.data(), send.data());
    processChannelStrip(b, in.data(), in.data(), 3000, 44100, outB.data(), outB.data(), send.data(), send.data());
    EXPECT_EQ(outA, outB);
    EXPECT_EQ(a.chorusPhaseB, b.chorusPhaseB);
}

TEST(ChorusTest, TailRingsOnAfterTheInputStops) {
    ChannelDspState s;
    s.chorusDepth = 0.5f;
    std::vector<float> in(2000, 0.0f);
    in[0] = 1.0f;
    std::vector<float> mixL(2000), mixR(2000), send(2000);
    processChannelStrip(s, in.data(), in.data(), 2000, 44100, mixL.data(), mixR.data(), send.data(), send.data());
    float late = 0.0f;
    for (int i = 100; i < 2000; ++i) late = std::max(late, std::fabs(mixL[i]));
    EXPECT_GT(late, 0.05f);  // the taps (8..22 ms) return the impulse
    EXPECT_EQ(s.chorusWriteIndex, 2000u);
}

// The tap reader on a ring with poisoned guard zones on both sides: any delay, even
// absurd or NaN, and any write slot must read only inside the ring.
TEST(ChorusTest, TapNeverReadsOutsideTheRing) {
    constexpr int kGuard = 16;
    std::vector<float> mem(kN + 2 * kGuard, NAN);
    float* ring = mem.data() + kGuard;
    for (int i = 0; i < kN; ++i) ring[i] = static_cast<float>(i % 7) * 0.1f;
    const double delays[] = {0.0, -1.0, -0.001 * 192000, 0.0216 * 192000, 0.0216 * 384000, kN - 3.0,
                             kN - 2.5, kN, -kN, 1e12, -1e12, NAN, INFINITY, -INFINITY};
    const std::size_t slots[] = {0, 1, 2, kN / 2, kN - 2, kN - 1};
    for (double D : delays) {
        for (std::size_t w : slots) {
            const float v = chorus::readTap(ring, w, D);
            EXPECT_TRUE(std::isfinite(v)) << "delay " << D << " slot " << w;
        }
    }
}
