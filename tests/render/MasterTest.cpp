// Master bus: limiter curve and ceiling, DC removal, width thresholds, the section off,
// silent frames, and the whole section against a plain reference.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/MasterBus.h"

using namespace veldrun;

namespace {

// The size of l sets the frame count, so r must hold at least as many samples. Output is
// interleaved: frame i lands at out[2 * i] (left) and out[2 * i + 1] (right). The state comes in
// by reference, so a second call with the same state continues the same stream.
std::vector<float> runMaster(MasterDspState& st, const MasterSettings& cfg, const std::vector<float>& l,
                             const std::vector<float>& r) {
    std::vector<float> out(2 * l.size());
    processMasterBus(st, cfg, l.data(), r.data(), static_cast<int>(l.size()), out.data());
    return out;
}

// Only the DC blocker of the section: EQ flat, width 1, no compressor, no boost.
MasterSettings dcOnly() {
    // Leaves masterGain at its default, and the DC test's expected values hold only while that
    // default is 1.
    MasterSettings c;
    c.eqLowGain = c.eqMidGain = c.eqHighGain = 1.0f;
    c.width = 1.0f;
    c.compEnabled = false;
    c.boost = 1.0f;
    c.limiterEnabled = false;
    return c;
}

std::vector<float> signal(int n, double w1, double w2, double amp) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<float>(amp * (std::sin(w1 * i) + 0.5 * std::sin(w2 * i) + 0.1));
    return v;
}

// The master chain written plainly in double precision.
struct RefMaster {
    double dc[2] = {0, 0}, lo[2] = {0, 0}, mid[2] = {0, 0}, hi[2] = {0, 0}, side = 0, env = 0;
    void frame(const MasterSettings& c, double& l, double& r) {
        // The envelope is left out on purpose: a silent frame may skip the section while env is
        // still above 0, and env then keeps its value.
        const bool atRest = dc[0] == 0 && dc[1] == 0 && lo[0] == 0 && lo[1] == 0 && mid[0] == 0 &&
                            mid[1] == 0 && hi[0] == 0 && hi[1] == 0 && side == 0;
        // A frame that skips the section still goes through the master gain and the limiter below.
        if (c.dspEnabled && (l != 0 || r != 0 || !atRest)) {
            double y[2], x[2] = {l, r};
            for (int s = 0; s < 2; ++s) {
                // The state moves before it is subtracted, so the very first frame of a constant
                // 1.0 already comes out as 0.9958.
                dc[s] += (x[s] - dc[s]) * 0.0042;
                x[s] -= dc[s];
                lo[s] += (x[s] - lo[s]) * 0.015;
                mid[s] += (x[s] - mid[s]) * 0.16;
                hi[s] += (x[s] - hi[s]) * 0.42;
                // The bands are lo, mid - lo and x - hi, each weighted by its gain minus 1, so a
                // gain of 1 adds nothing. A low gain of 0.25 takes away 0.75 of lo.
                y[s] = x[s] + (c.eqLowGain - 1.0) * lo[s] + (c.eqMidGain - 1.0) * (mid[s] - lo[s]) +
                       (c.eqHighGain - 1.0) * (x[s] - hi[s]);
            }
            // Inside this dead zone the side state is not updated either, which
            // WidthStageThresholds relies on.
            if (std::fabs(c.width - 1.0) > 0.01) {
                const double m = (y[0] + y[1]) * 0.5;
                double s = (y[0] - y[1]) * 0.5;
                side += (s - side) * 0.022;
                // Only the side signal above the low-pass is scaled. At width 0 the low-passed
                // side remains, so the result is not fully mono.
                s = side + (s - side) * c.width;
                y[0] = m + s;
                y[1] = m - s;
            }
            if (c.compEnabled) {
                // One peak for both channels gives them the same gain, so compression does not
                // shift the stereo balance.
                const double peak = std::max(std::fabs(y[0]), std::fabs(y[1]));
                // The envelope rises ten times faster than it falls.
                env += (peak - env) * (peak > env ? 0.04 : 0.004);
                double g = c.makeupGain;
                // At the threshold the divisor is 1, so the gain joins makeupGain without a jump.
                // With threshold 0.05, ratio 12 and env 0.25 it is 0.2 * 11 * 0.85 + 1 = 2.87.
                if (env > c.compThreshold) g = c.makeupGain / ((env - c.compThreshold) * (c.compRatio - 1.0) * 0.85 + 1);
                y[0] *= g;
                y[1] *= g;
            }
            l = y[0] * c.boost;
            r = y[1] * c.boost;
        }
        l *= c.masterGain;
        r *= c.masterGain;
        if (c.limiterEnabled) {
            for (double* v : {&l, &r}) {
                if (std::fabs(*v) > 0.85) {
                    // The knee takes the sign of the sample, so both halves bend alike. Since tanh
                    // stays within 1, the magnitude cannot pass 0.85 + 0.14 = 0.99.
                    const double k = *v > 0 ? 0.85 : -0.85;
                    *v = k + 0.14 * std::tanh((*v - k) / 0.14);
                }
            }
        }
    }
};

}  // namespace

TEST(MasterTest, LimiterCurve) {
    const double at1 = 0.85 + 0.14 * std::tanh(0.15 / 0.14);  // about 0.9606
    // Samples at exactly 0.85 must pass unbent, and infinity must land on the ceiling instead of
    // turning into NaN.
    struct Case {
        float in;
        double want;
    } cases[] = {{1.0f, at1}, {-1.0f, -at1}, {2.0f, 0.85 + 0.14 * std::tanh(1.15 / 0.14)}, {0.85f, 0.85},
                 {-0.85f, -0.85}, {0.3f, 0.3}, {0.0f, 0.0}, {INFINITY, 0.99}, {-INFINITY, -0.99}};
    for (const Case& c : cases) EXPECT_NEAR(softLimit(c.in), c.want, 1e-6) << c.in;
    // Plain numbers, so that a slip in the formula used for the table above would still show.
    EXPECT_NEAR(softLimit(1.0f), 0.9606, 1e-4);
    EXPECT_NEAR(softLimit(2.0f), 0.99, 1e-6);
}

TEST(MasterTest, LimitedOutputNeverPassesCeiling) {
    MasterSettings cfg;
    cfg.masterGain = 2.0f;
    cfg.boost = 1.5f;
    MasterDspState st;
    // Huge but finite through the whole section (values near FLT_MAX overflow in the EQ
    // sums, which is the upstream stages' business to prevent).
    const std::vector<float> l = {1e3f, -1e30f, 1e33f, 0.9f, -5.0f, 1.0f, 1e10f, -1e33f};
    const std::vector<float> r = {-1e3f, 1e30f, -1e33f, -0.9f, 5.0f, 2.0f, 3.0f, 0.0f};
    // The second pass skips the section, so the raw samples reach the limiter with only the master
    // gain of 2 applied.
    for (bool section : {true, false}) {
        cfg.dspEnabled = section;
        for (float v : runMaster(st, cfg, l, r)) {
            // A NaN fails this comparison too, so the check also catches overflow that turned into
            // inf - inf.
            EXPECT_LE(std::fabs(v), 0.99f) << v;
        }
    }
}

TEST(MasterTest, DcBlockerRemovesConstantInput) {
    MasterDspState st;
    // Different constants left and right show that each channel keeps its own DC state.
    const auto out = runMaster(st, dcOnly(), std::vector<float>(1200, 1.0f), std::vector<float>(1200, -0.5f));
    // Each frame keeps 0.9958 of the previous frame's share of the constant.
    for (int i : {0, 1, 100, 1099}) {
        EXPECT_NEAR(out[2 * i], std::pow(0.9958, i + 1), 1e-5) << i;
        EXPECT_NEAR(out[2 * i + 1], -0.5 * std::pow(0.9958, i + 1), 1e-5) << i;
    }
    // 0.9958 to the power 1100 is about 0.0098, just under the limit; a clearly earlier frame
    // would fail.
    EXPECT_LT(out[2 * 1099], 0.01f);
}

TEST(MasterTest, SectionMatchesReference) {
    struct Case {
        const char* name;
        void (*set)(MasterSettings&);
    } cases[] = {
        {"defaults", [](MasterSettings&) {}},
        {"width 0", [](MasterSettings& c) { c.width = 0.0f; }},
        {"width 1.6, hard compressor", [](MasterSettings& c) { c.width = 1.6f; c.compRatio = 12; c.compThreshold = 0.05f; }},
        {"compressor off, gain 2, limiter off", [](MasterSettings& c) { c.compEnabled = false; c.masterGain = 2; c.limiterEnabled = false; }},
        {"section off", [](MasterSettings& c) { c.dspEnabled = false; c.masterGain = 1.7f; }},
        {"eq cut", [](MasterSettings& c) { c.eqLowGain = 0.25f; c.eqMidGain = 2.0f; c.eqHighGain = 0.5f; }},
    };
    // The channels use different frequencies, so the side signal is not 0 and the width cases have
    // something to act on.
    std::vector<float> l = signal(8000, 0.01, 0.7, 0.6), r = signal(8000, 0.013, 0.4, 0.4);
    // Frames 4000 to 4499 are exactly one of the 500-frame blocks below, so one call gets nothing
    // but silence.
    for (int i = 4000; i < 4500; ++i) l[i] = r[i] = 0.0f;  // silent frames ring the filters out
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MasterSettings cfg;
        c.set(cfg);
        MasterDspState st;
        RefMaster ref;
        std::vector<float> out(16000);
        // The bus runs in 16 calls with one state while the reference runs frame by frame, so
        // state lost between blocks would show as a mismatch.
        for (int at = 0; at < 8000; at += 500)
            processMasterBus(st, cfg, l.data() + at, r.data() + at, 500, out.data() + 2 * at);
        for (int i = 0; i < 8000; ++i) {
            double x = l[i], y = r[i];
            ref.frame(cfg, x, y);
            // The tolerance covers float against double rounding. ASSERT stops at the first wrong
            // frame, because later ones would only repeat the error.
            ASSERT_NEAR(out[2 * i], x, 2e-5) << i;
            ASSERT_NEAR(out[2 * i + 1], y, 2e-5) << i;
        }
    }
}

TEST(MasterTest, WidthStageThresholds) {
    const auto l = signal(600, 0.05, 0.3, 0.3), r = signal(600, 0.02, 0.9, 0.2);
    MasterDspState unity, nearUnity, wide;
    MasterSettings c = dcOnly();
    c.width = 1.0f;
    const auto outUnity = runMaster(unity, c, l, r);
    c.width = 1.005f;
    const auto outNear = runMaster(nearUnity, c, l, r);
    c.width = 1.02f;
    const auto outWide = runMaster(wide, c, l, r);
    // Exact equality is meant: at 1.005 the stage must be skipped, not merely have a tiny effect.
    EXPECT_EQ(outNear, outUnity);
    EXPECT_EQ(nearUnity.sideState, 0.0f);
    EXPECT_NE(outWide, outUnity);
    EXPECT_NE(wide.sideState, 0.0f);
}

TEST(MasterTest, SectionOffWritesMixTimesGain) {
    MasterSettings c;
    c.dspEnabled = false;
    c.limiterEnabled = false;
    c.masterGain = 2.0f;
    MasterDspState st;
    // The braces hold one channel each, so out[2] is the left sample of the second frame: -0.3 * 2
    // = -0.6.
    const auto out = runMaster(st, c, {0.8f, -0.3f}, {0.1f, 1.0f});
    EXPECT_FLOAT_EQ(out[0], 1.6f);
    EXPECT_FLOAT_EQ(out[1], 0.2f);
    EXPECT_FLOAT_EQ(out[2], -0.6f);
    EXPECT_FLOAT_EQ(out[3], 2.0f);
    EXPECT_EQ(st.dcState[0], 0.0f);
    EXPECT_EQ(st.compEnvelope, 0.0f);
    c.limiterEnabled = true;
    // The limiter belongs to the output, not to the section: 0.8 * 2 = 1.6 is still bent with the
    // section off.
    EXPECT_FLOAT_EQ(runMaster(st, c, {0.8f}, {0.0f})[0], softLimit(1.6f));
}

TEST(MasterTest, SilentFramesPassOnlyOnceTheFiltersHaveSettled) {
    MasterSettings c;
    // At rest, silence passes as silence and leaves every state, the envelope included.
    MasterDspState rest;
    // A compressor running on silence would release this value to about 0.13 within 200 frames, so
    // an unchanged 0.3 shows that it did not run.
    rest.compEnvelope = 0.3f;
    for (float v : runMaster(rest, c, std::vector<float>(200, 0.0f), std::vector<float>(200, 0.0f)))
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(rest.compEnvelope, 0.3f);

    // Inside a sound, one frame of exactly 0 goes through the filters like any other: it is
    // not dropped to 0 (that was a click on every zero crossing of a mono voice).
    MasterDspState st;
    // The output is dropped; the call only charges the filter states for the zero frame that
    // follows.
    runMaster(st, c, signal(300, 0.03, 0.2, 0.5), signal(300, 0.04, 0.6, 0.5));
    const float zeroFrame = runMaster(st, c, {0.0f}, {0.0f})[0];
    EXPECT_GT(std::fabs(zeroFrame), 0.01f);

    // After the sound the filters ring out (below -80 dB from 4000 frames on for this
    // DC-laden test signal) and then come to rest exactly.
    const auto tail = runMaster(st, c, std::vector<float>(8000, 0.0f), std::vector<float>(8000, 0.0f));
    // Indices count interleaved samples, so frame 4000 starts at 2 * 4000.
    for (std::size_t i = 2 * 4000; i < tail.size(); ++i) ASSERT_LT(std::fabs(tail[i]), 1e-4f) << i;
    // Decay alone would leave about 2e-15 of the DC state after 8000 frames, which a float still
    // holds. Exact 0 therefore needs the bus to clear small states itself.
    EXPECT_EQ(tail.back(), 0.0f);
    EXPECT_EQ(st.dcState[0], 0.0f);
    EXPECT_EQ(st.lowState[1], 0.0f);
    EXPECT_EQ(st.sideState, 0.0f);
}
