// Stereo reverb: delay lengths per rate, first arrivals, derived gains, a plain reference,
// and the tail ending in exact zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/StereoFreeverb.h"

using namespace veldrun;

namespace {

// After setSampleRate the delay lines have their lengths and the gains are derived from the
// default preset; the tests read both without calling updateCoeffs first.
StereoFreeverb makeReverb(double rate) {
    StereoFreeverb r;
    r.setSampleRate(rate);
    return r;
}

// For an impulse at frame 0 the result is the delay in frames. An all-zero signal gives -1.
int firstNonZero(const std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f) return static_cast<int>(i);
    return -1;
}

// The reverb written plainly, one delay line per std::vector, with its own index.
struct RefReverb {
    struct Line {
        std::vector<float> buf;
        size_t idx = 0;
        // Memory of the low-pass in a comb's feedback path; the allpass lines leave it at 0.
        float store = 0;
    };
    Line comb[2][8], ap[2][4];
    float fb, d1, d2, w1, w2;

    // The lengths come from the caller, so this reference checks the processing and not the
    // sizing. Each must be above 0, because the index wraps by modulo.
    RefReverb(const int (&combLen)[2][8], const int (&apLen)[2][4], float room, float damp, float wet, float width) {
        for (int s = 0; s < 2; ++s) {
            for (int j = 0; j < 8; ++j) comb[s][j].buf.assign(combLen[s][j], 0.0f);
            for (int k = 0; k < 4; ++k) ap[s][k].buf.assign(apLen[s][k], 0.0f);
        }
        fb = room * 0.28f + 0.7f;
        d1 = damp * 0.4f;
        d2 = 1 - d1;
        // The two wet gains add up to wet * 3, and width only divides that sum. With wet 0.5 and
        // width 0.4, w1 is 1.5 * 0.7 = 1.05 and w2 is 1.5 * 0.3 = 0.45.
        w1 = wet * 3 * (width * 0.5f + 0.5f);
        w2 = wet * 3 * ((1 - width) * 0.5f);
    }
    void frame(float& l, float& r) {
        // Both sides are fed the same mono sum, so left and right differ only through their line
        // lengths and the final mix.
        const float in = (l + r) * 0.015f;
        float out[2] = {0, 0};
        for (int j = 0; j < 8; ++j) {
            for (int s = 0; s < 2; ++s) {
                Line& c = comb[s][j];
                // Reading the slot before overwriting it makes the delay exactly the buffer
                // length.
                const float y = c.buf[c.idx];
                c.store = y * d2 + c.store * d1;
                const float v = in + c.store * fb;
                // Values under 1e-12 are stored as 0, which lets the feedback die out completely
                // instead of circling as ever smaller numbers.
                c.buf[c.idx] = std::fabs(v) < 1e-12f ? 0 : v;
                c.idx = (c.idx + 1) % c.buf.size();
                out[s] += y;
            }
        }
        // The combs above run in parallel and are summed; these four run in series, each taking
        // the output of the one before.
        for (int k = 0; k < 4; ++k) {
            for (int s = 0; s < 2; ++s) {
                Line& a = ap[s][k];
                const float b = a.buf[a.idx];
                const float v = b * 0.5f + out[s];
                a.buf[a.idx] = std::fabs(v) < 1e-12f ? 0 : v;
                a.idx = (a.idx + 1) % a.buf.size();
                // The input passes at once with its sign flipped, so the allpasses add no delay to
                // the first arrival, and four flips restore the sign.
                out[s] = b - out[s];
            }
        }
        l = out[0] * w1 + out[1] * w2;
        r = out[1] * w1 + out[0] * w2;
    }
};

}  // namespace

TEST(ReverbTest, DelayLengthsFollowTheRate) {
    // Lengths scale with rate / 44100 and are cut, not rounded: 1116 at 48000 gives 1214.7 and
    // becomes 1214. The 8000 row expects the unscaled 44100 lengths.
    struct Case {
        double rate;
        size_t combL[8], combR0, apL[4], apR0;
    } cases[] = {
        {44100, {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617}, 1139, {556, 441, 341, 225}, 579},
        {8000, {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617}, 1139, {556, 441, 341, 225}, 579},
        {48000, {1214, 1293, 1389, 1475, 1547, 1622, 1694, 1760}, 1239, {605, 480, 371, 244}, 630},
        {22050, {558, 594, 638, 678, 711, 745, 778, 808}, 569, {278, 220, 170, 112}, 289},
    };
    for (const Case& c : cases) {
        const StereoFreeverb r = makeReverb(c.rate);
        for (int j = 0; j < 8; ++j) EXPECT_EQ(r.combL[j].buffer.size(), c.combL[j]) << c.rate << " comb " << j;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(r.allpassL[k].buffer.size(), c.apL[k]) << c.rate << " allpass " << k;
        EXPECT_EQ(r.combR[0].buffer.size(), c.combR0) << c.rate;
        EXPECT_EQ(r.allpassR[0].buffer.size(), c.apR0) << c.rate;
    }
}

TEST(ReverbTest, FirstArrivalsAreTheShortestCombs) {
    for (int side = 0; side < 2; ++side) {  // the input is summed to mono: either side works
        std::vector<float> l(3000, 0.0f), rr(3000, 0.0f);
        (side == 0 ? l : rr)[0] = 1.0f;
        StereoFreeverb fresh = makeReverb(44100);
        fresh.processStereo(l.data(), rr.data(), 3000);
        // Each output starts with its own shortest comb. The right one can start as late as 1139
        // only because the default width leaves the cross gain at 0; otherwise the left sound
        // would reach it at 1116.
        EXPECT_EQ(firstNonZero(l), 1116);
        EXPECT_EQ(firstNonZero(rr), 1139);
    }
}

TEST(ReverbTest, WidthSetsOwnAndCrossGains) {
    StereoFreeverb r = makeReverb(44100);
    EXPECT_FLOAT_EQ(r.feedback, 0.9296f);
    EXPECT_FLOAT_EQ(r.damp1, 0.14f);
    EXPECT_FLOAT_EQ(r.damp2, 0.86f);
    EXPECT_FLOAT_EQ(r.wet1, 2.04f);
    // Compared exactly, since 1 - width is exactly 0 at full width.
    EXPECT_EQ(r.wet2, 0.0f);

    r.width = 0.0f;
    // The gains are derived values, so they must be recomputed after a preset field is changed.
    // The former 2.04 now splits into 1.02 for each path.
    r.updateCoeffs();
    EXPECT_FLOAT_EQ(r.wet1, 1.02f);
    EXPECT_FLOAT_EQ(r.wet2, 1.02f);
    std::vector<float> l(4000, 0.0f), rr(4000, 0.0f);
    l[0] = 1.0f;
    r.processStereo(l.data(), rr.data(), 4000);
    EXPECT_EQ(l, rr);  // width 0: both outputs carry the same sum
    // Guards the comparison above, which two silent outputs would also pass.
    EXPECT_NE(firstNonZero(l), -1);
}

TEST(ReverbTest, MatchesReferenceAcrossBlocksAndPresetChange) {
    StereoFreeverb r = makeReverb(48000);
    int combLen[2][8], apLen[2][4];
    // Taking the lengths from the reverb under test keeps the reference in step with it at this
    // rate.
    for (int j = 0; j < 8; ++j) {
        combLen[0][j] = static_cast<int>(r.combL[j].buffer.size());
        combLen[1][j] = static_cast<int>(r.combR[j].buffer.size());
    }
    for (int k = 0; k < 4; ++k) {
        apLen[0][k] = static_cast<int>(r.allpassL[k].buffer.size());
        apLen[1][k] = static_cast<int>(r.allpassR[k].buffer.size());
    }
    r.roomSize = 0.6f;
    r.damping = 0.7f;
    r.wet = 0.5f;
    r.width = 0.4f;
    r.updateCoeffs();
    // These must repeat the four preset values set above, since the reference derives its own
    // gains from them.
    RefReverb ref(combLen, apLen, 0.6f, 0.7f, 0.5f, 0.4f);

    const int n = 12000;
    std::vector<float> l(n), rr(n);
    for (int i = 0; i < n; ++i) {
        // Input stops at frame 3000, so the remaining 9000 frames compare the tail alone.
        l[i] = i < 3000 ? static_cast<float>(std::sin(i * 0.05)) : 0.0f;
        rr[i] = i < 3000 ? static_cast<float>(std::sin(i * 0.31) * 0.5) : 0.0f;
    }
    // Copied before processing, because processStereo overwrites its input with the output.
    std::vector<float> wantL = l, wantR = rr;
    for (int i = 0; i < n; ++i) ref.frame(wantL[i], wantR[i]);
    // 333 does not divide 12000: the last block has 12 frames, and the line indices wrap at
    // varying places within the blocks.
    for (int at = 0; at < n; at += 333) r.processStereo(l.data() + at, rr.data() + at, std::min(333, n - at));
    for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(l[i], wantL[i], 1e-6) << i;
        ASSERT_NEAR(rr[i], wantR[i], 1e-6) << i;
    }
}

TEST(ReverbTest, NothingHappensForEmptyBlocks) {
    StereoFreeverb r = makeReverb(44100);
    float l[1] = {1.0f}, rr[1] = {1.0f};
    r.processStereo(l, rr, 0);
    r.processStereo(l, rr, -4);
    EXPECT_EQ(l[0], 1.0f);
    // One processed frame would have moved the index on, so this shows that neither call touched
    // the state.
    EXPECT_EQ(r.combL[0].index, 0u);
}

TEST(ReverbTest, TailRingsOnAndEndsInExactZeros) {
    StereoFreeverb r = makeReverb(44100);
    std::vector<float> l(512, 0.0f), rr(512, 0.0f);
    l[0] = 1.0f;
    // 512 frames are shorter than the shortest comb of 1116, so the impulse is still inside the
    // lines when the silence begins.
    r.processStereo(l.data(), rr.data(), 512);
    float tailPeak = 0.0f;
    // 30 s of silence in 512-frame blocks.
    for (int block = 0; block < 2600; ++block) {
        // The buffers hold the previous block's output, so without clearing them the reverb would
        // be fed its own tail.
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(rr.begin(), rr.end(), 0.0f);
        r.processStereo(l.data(), rr.data(), 512);
        // Only early blocks count here, which proves there was a tail before the checks for
        // silence.
        if (block < 20) tailPeak = std::max(tailPeak, std::fabs(l[100]));
    }
    EXPECT_GT(tailPeak, 0.0f);
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(rr.begin(), rr.end(), [](float v) { return v == 0.0f; }));
    // A quiet output could hide leftovers in the lines, so the buffers are checked too. Feedback
    // below 1 only shrinks values; exact zeros need tiny ones to be cut off.
    for (const FreeverbComb& c : r.combL)
        EXPECT_TRUE(std::all_of(c.buffer.begin(), c.buffer.end(), [](float v) { return v == 0.0f; }));
    for (const FreeverbAllpass& a : r.allpassR)
        EXPECT_TRUE(std::all_of(a.buffer.begin(), a.buffer.end(), [](float v) { return v == 0.0f; }));
}
