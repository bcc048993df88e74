// Echo: time glide, delay bounds, feedback path by hand, tails and the flush to zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/ChannelStrip.h"

using namespace veldrun;

namespace {

// Runs n frames of input (impulse of the given height on the left at frame 0 when
// impulse != 0) through the strip; returns the left and right mix.
struct EchoRun {
    std::vector<float> l, r;
};

EchoRun run(ChannelDspState& s, int n, float impulseL = 0.0f, float impulseR = 0.0f) {
    std::vector<float> inL(n, 0.0f), inR(n, 0.0f);
    if (n > 0) inL[0] = impulseL, inR[0] = impulseR;
    EchoRun o{std::vector<float>(n), std::vector<float>(n)};
    std::vector<float> send(n);
    for (int at = 0; at < n; at += 512) {
        const int len = std::min(512, n - at);
        processChannelStrip(s, inL.data() + at, inR.data() + at, len, 44100.0, o.l.data() + at,
                            o.r.data() + at, send.data() + at, send.data() + at);
    }
    return o;
}

int firstNonZeroAfter(const std::vector<float>& v, int from) {
    for (int i = from; i < static_cast<int>(v.size()); ++i)
        if (v[i] != 0.0f) return i;
    return -1;
}

}  // namespace

TEST(EchoTest, TimeChangeGlides) {
    ChannelDspState s;
    s.delayMix = 0.5f;
    s.delaySamples = 26460;
    run(s, 1000);  // silent input: the echo is on, so every frame is processed
    const double want = 13230.0 + 13230.0 * (1.0 - std::pow(0.998, 1000));  // about 24673
    EXPECT_NEAR(s.delaySmoothed, want, 0.5);
    EXPECT_EQ(s.delayWriteIndex, 1000u);
}

TEST(EchoTest, DelayIsHeldBetween100AndRingMinus4) {
    struct Case {
        int delay;
        int wantFrames;
    } cases[] = {{10, 100}, {100, 100}, {250, 250}, {131000, 131000}, {200000, 132296}};
    for (const Case& c : cases) {
        ChannelDspState s;
        s.delayMix = 1.0f;
        s.delayFeedback = 0.0f;
        s.delaySamples = c.delay;
        s.delaySmoothed = static_cast<float>(c.delay);  // already settled
        const EchoRun o = run(s, c.wantFrames + 10, 1.0f);
        EXPECT_EQ(firstNonZeroAfter(o.l, 1), c.wantFrames) << c.delay;
        EXPECT_FLOAT_EQ(o.l[c.wantFrames], 1.0f) << c.delay;
    }
}

// Feedback by hand: the first echo (unfiltered, mix 0.6) at D; what is written back is
// the tone-filtered tap (0.45 x 1 on its first frame) cross-fed 0.75 / 0.25 times the
// feedback, so the second echo carries 0.6 x 0.5 x 0.75 x 0.45 on the left and
// 0.6 x 0.5 x 0.25 x 0.45 on the right, and its next frame the filter's 0.45 x 0.55.
TEST(EchoTest, FeedbackIsToneFilteredAndCrossFed) {
    ChannelDspState s;
    s.delayMix = 0.6f;
    s.delayFeedback = 0.5f;
    s.delaySamples = 1000;
    s.delaySmoothed = 1000.0f;
    const EchoRun o = run(s, 2100, 1.0f);
    EXPECT_FLOAT_EQ(o.l[0], 1.0f);
    EXPECT_FLOAT_EQ(o.l[1000], 0.6f);
    EXPECT_EQ(o.r[1000], 0.0f);
    EXPECT_NEAR(o.l[2000], 0.6 * 0.5 * 0.75 * 0.45, 1e-6);
    EXPECT_NEAR(o.r[2000], 0.6 * 0.5 * 0.25 * 0.45, 1e-6);
    EXPECT_NEAR(o.l[2001], 0.6 * 0.5 * 0.75 * 0.45 * 0.55, 1e-6);
}

// A fractional delay splits the impulse between two neighbouring frames. The delay glides
// from 300.25 towards 300, so at frame i it is 300 + f(i) with f(i) = 0.25 x 0.998^(i+1):
// frame 300 reads the impulse with weight 1 - f(300), frame 301 with weight f(301).
TEST(EchoTest, FractionalDelayInterpolatesLinearly) {
    ChannelDspState s;
    s.delayMix = 1.0f;
    s.delayFeedback = 0.0f;
    s.delaySamples = 300;
    s.delaySmoothed = 300.25f;
    const EchoRun o = run(s, 303, 1.0f);
    auto f = [](int i) { return 0.25 * std::pow(0.998, i + 1); };
    EXPECT_EQ(o.l[299], 0.0f);
    // The glide runs on a float near 300 (step 3e-5), so 300 steps drift by about 1e-4.
    EXPECT_NEAR(o.l[300], 1.0 - f(300), 5e-4);
    EXPECT_NEAR(o.l[301], f(301), 5e-4);
    EXPECT_EQ(o.l[302], 0.0f);
}

TEST(EchoTest, TailDecaysToExactZeros) {
    ChannelDspState s;
    s.delayMix = 1.0f;
    s.delayFeedback = 0.88f;
    s.delaySamples = 100;
    s.delaySmoothed = 100.0f;
    const EchoRun o = run(s, 300000, 1.0f, 0.5f);
    // Long after the input stopped the echo still sounds...
    auto peak = [](const std::vector<float>& v, int from, int to) {
        float m = 0.0f;
        for (int i = from; i < to; ++i) m = std::max(m, std::fabs(v[i]));
        return m;
    };
    EXPECT_GT(peak(o.l, 5000, 5200), 1e-6f);
    EXPECT_GT(peak(o.r, 5000, 5200), 1e-6f);
    // ...and ends in exact zeros, in the output and in the rings.
    for (int i = 290000; i < 300000; ++i) {
        ASSERT_EQ(o.l[i], 0.0f) << i;
        ASSERT_EQ(o.r[i], 0.0f) << i;
    }
    EXPECT_TRUE(std::all_of(s.delayBufferLeft.begin(), s.delayBufferLeft.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(s.delayBufferRight.begin(), s.delayBufferRight.end(), [](float v) { return v == 0.0f; }));
}

TEST(EchoTest, TurningTheEchoOffAndOnReplaysTheRing) {
    ChannelDspState s;
    s.delayMix = 1.0f;
    s.delayFeedback = 0.0f;
    s.delaySamples = 1000;
    s.delaySmoothed = 1000.0f;
    run(s, 10, 1.0f);  // impulse written at slot 0
    s.delayMix = 0.0f;
    const EchoRun off = run(s, 500);  // silent and off: skipped, write index frozen
    EXPECT_EQ(s.delayWriteIndex, 10u);
    EXPECT_TRUE(std::all_of(off.l.begin(), off.l.end(), [](float v) { return v == 0.0f; }));
    s.delayMix = 1.0f;
    const EchoRun on = run(s, 1000);
    EXPECT_FLOAT_EQ(on.l[990], 1.0f);
}

namespace {

// The echo written plainly from its definition: float glide, signed-modulo indices, one
// frame at a time over the whole run.
struct RefEcho {
    std::vector<float> ringL = std::vector<float>(132300), ringR = std::vector<float>(132300);
    long w = 0;
    float smoothed = 13230.0f, toneL = 0.0f, toneR = 0.0f;

    void frame(int target, float feedback, float mix, float& l, float& r) {
        const long n = 132300;
        smoothed += (static_cast<float>(target) - smoothed) * 0.002f;
        const float D = std::min(std::max(smoothed, 100.0f), static_cast<float>(n - 4));
        const double p = static_cast<double>(w + n) - D;
        const long k = static_cast<long>(std::floor(p)) % n;
        const float t = static_cast<float>(p - std::floor(p));
        const float tapL = (1 - t) * ringL[k] + t * ringL[(k + 1) % n];
        const float tapR = (1 - t) * ringR[k] + t * ringR[(k + 1) % n];
        toneL += (tapL - toneL) * 0.45f;
        toneR += (tapR - toneR) * 0.45f;
        const float wl = l + feedback * (0.75f * toneL + 0.25f * toneR);
        const float wr = r + feedback * (0.75f * toneR + 0.25f * toneL);
        ringL[w] = std::fabs(wl) < 1e-7f ? 0.0f : wl;
        ringR[w] = std::fabs(wr) < 1e-7f ? 0.0f : wr;
        w = (w + 1) % n;
        l += tapL * mix;
        r += tapR * mix;
    }
};

}  // namespace

// Blocks of odd lengths, a time change halfway that glides, a signal that stops so the
// tail runs on silent input, and the ring's wrap: all against the plain version.
TEST(EchoTest, MatchesPlainReferenceAcrossBlocksAndAGlide) {
    const int n = 140000;
    std::vector<float> inL(n, 0.0f), inR(n, 0.0f);
    for (int i = 0; i < 20000; ++i) {
        inL[i] = static_cast<float>(0.5 * std::sin(0.013 * i));
        inR[i] = static_cast<float>(0.3 * std::sin(0.0021 * i + 1.0));
    }
    ChannelDspState s;
    s.delayMix = 0.7f;
    s.delayFeedback = 0.6f;
    s.fxMix = 0.9f;
    s.reverbSend = 0.0f;
    RefEcho ref;
    std::vector<float> mixL(n), mixR(n), send(n);
    int at = 0;
    for (int block = 0; at < n; ++block) {
        if (at >= 10000 && s.delaySamples == 13230) s.delaySamples = 29000;
        const int len = std::min(97 + 131 * (block % 5), n - at);
        processChannelStrip(s, inL.data() + at, inR.data() + at, len, 44100.0, mixL.data() + at,
                            mixR.data() + at, send.data() + at, send.data() + at);
        for (int i = at; i < at + len; ++i) {
            float l = inL[i], r = inR[i];
            ref.frame(s.delaySamples, 0.6f, 0.7f * 0.9f, l, r);
            ASSERT_NEAR(mixL[i], l, 1e-6) << "frame " << i;
            ASSERT_NEAR(mixR[i], r, 1e-6) << "frame " << i;
        }
        at += len;
    }
}
