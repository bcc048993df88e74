// Echo: time glide, delay bounds, feedback path by hand, tails and the flush to zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/ChannelStrip.h"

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
