// Channel strip: pass-through, thresholds, filters, EQ, compressor, drive, pan, bypass and
// the silent-frame rule, checked against hand values and a straightforward reference chain.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/ChannelStrip.h"
#include "render/Drive.h"

using namespace veldrun;

namespace {

// One strip run's output, one entry per input frame. The buffers start at 0 because the strip adds
// into them, so what they end up holding is the strip's contribution alone.
struct StripOut {
    std::vector<float> mixL, mixR, sendL, sendR;
};

// Feeds the signal through in blocks, as playback would. The filter memories live in s and carry
// from block to block, and afterwards the caller can inspect s to see which stages ran.
StripOut runStrip(ChannelDspState& s, const std::vector<float>& l, const std::vector<float>& r,
                  double sr = 44100.0, int block = 128) {
    const int n = static_cast<int>(l.size());
    StripOut o{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n),
               std::vector<float>(n)};
    for (int at = 0; at < n; at += block) {
        // The last block may be short: 2000 frames make fifteen blocks of 128 and one of 80.
        const int len = std::min(block, n - at);
        processChannelStrip(s, l.data() + at, r.data() + at, len, sr, o.mixL.data() + at,
                            o.mixR.data() + at, o.sendL.data() + at, o.sendR.data() + at);
    }
    return o;
}

// Deterministic test signal: two sines and a little pseudo-noise, within +-0.9.
std::vector<float> testSignal(int n, double hz, unsigned seed) {
    std::vector<float> v(n);
    unsigned x = seed;
    for (int i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, so the quotient is in [0, 1) and the noise in [-0.1,
        // 0.1).
        const double noise = (static_cast<double>(x >> 8) / 16777216.0 - 0.5) * 0.2;
        v[i] = static_cast<float>(0.5 * std::sin(6.283185307179586 * hz * i / 44100.0) +
                                  0.2 * std::sin(6.283185307179586 * 5100.0 * i / 44100.0) + noise);
    }
    return v;
}

// The strip chain without chorus and echo, written plainly from its definition.
struct RefStrip {
    // Read for settings only. The reference keeps its filter memories in the members below, so the
    // state fields inside cfg are not used. Those members carry over between calls of run(), so
    // each comparison needs a fresh RefStrip.
    ChannelDspState cfg;
    float hpS[2] = {0, 0}, band[2] = {0, 0}, low[2] = {0, 0};
    // Index 0 is left and 1 is right, except for env: both channels share one envelope, so they
    // get the same compressor gain and the stereo image does not shift.
    float eqL[2] = {0, 0}, eqM[2] = {0, 0}, eqH[2] = {0, 0}, env = 0;
    // false: every frame runs, silent or not (the clean signal). true: a silent frame is
    // skipped while the running stages' states are all 0, and after a silent frame states
    // all below 1e-6 snap to 0.
    bool skipAtRest = true;

    // Pointers to the memories of the stages that run with the present settings. The conditions
    // here must match those in run(): a stage missing from the list could have its tail cut off
    // while it still rings.
    std::vector<float*> runningStates() {
        std::vector<float*> v = {&eqL[0], &eqL[1], &eqM[0], &eqM[1], &eqH[0], &eqH[1]};
        if (!cfg.bypass && cfg.highpassHz > 24) v.insert(v.end(), {&hpS[0], &hpS[1]});
        if (!cfg.bypass && cfg.lowpassHz < 15500) v.insert(v.end(), {&band[0], &band[1], &low[0], &low[1]});
        if (!cfg.bypass && cfg.compEnabled) v.push_back(&env);
        return v;
    }
    bool atRest() {
        if (cfg.bypass) return true;
        // An exact comparison with 0. A decaying memory shrinks by a fraction per frame and would
        // take very long to get there by itself; settle() is what brings it to 0.
        for (float* p : runningStates())
            if (*p != 0) return false;
        return true;
    }
    // All or nothing: a single memory at 1e-6 or above leaves them all untouched, so no stage is
    // cleared while another still feeds it.
    void settle() {
        for (float* p : runningStates())
            if (std::fabs(*p) >= 1e-6f) return;
        for (float* p : runningStates()) *p = 0;
    }

    void run(const std::vector<float>& inL, const std::vector<float>& inR, double sr, StripOut& o) {
        const ChannelDspState& c = cfg;
        // The mix scales both the drive's wet share and the reverb send. Forcing it to 0 in bypass
        // is what silences the sends there.
        const float m = c.bypass ? 0.0f : std::clamp(c.fxMix, 0.0f, 1.0f);
        // The cap takes effect when the cutoff is high for the rate: 1200 Hz at 8000 Hz gives
        // 0.94, held to 0.45, while 400 Hz at 44100 Hz gives 0.057 and passes unchanged.
        const float hp = static_cast<float>(std::min(2 * M_PI * c.highpassHz / sr, 0.45));
        // Two limits in turn. For 12000 Hz at 22050 Hz the cutoff is first held to 9261 Hz, which
        // still gives 1.94, so f becomes 0.85. At 44100 Hz the second limit is already reached
        // near 6160 Hz.
        const float f = static_cast<float>(
            std::min(2 * std::sin(3.14159265 * std::min<double>(c.lowpassHz, 0.42 * sr) / sr), 0.85));
        const float q = 1.0f / std::max(c.lowpassQ, 0.5f);
        const float p = std::clamp(c.pan, -1.0f, 1.0f);
        // Pan only turns down the far side; the near side keeps the full volume. Volume 1.4 with
        // pan -0.3 gives 1.4 left and 0.98 right.
        const float gl = c.volume * (p > 0 ? 1 - p : 1), gr = c.volume * (p < 0 ? 1 + p : 1);
        o = StripOut{std::vector<float>(inL.size()), std::vector<float>(inL.size()),
                     std::vector<float>(inL.size()), std::vector<float>(inL.size())};
        for (size_t i = 0; i < inL.size(); ++i) {
            float x[2] = {inL[i], inR[i]};
            // Both channels must be exactly 0. A frame with sound on one side only is never
            // skipped.
            const bool silent = x[0] == 0 && x[1] == 0;
            if (silent && skipAtRest && atRest()) continue;
            if (!c.bypass) {
                for (int s = 0; s < 2; ++s) {
                    if (c.highpassHz > 24) {
                        // The memory follows the slow part of the signal, and subtracting it
                        // leaves the high part. The update comes first, so the output already uses
                        // the new memory.
                        hpS[s] += (x[s] - hpS[s]) * hp;
                        x[s] = x[s] - hpS[s];
                    }
                    if (c.lowpassHz < 15500) {
                        // The order matters: band is computed from the previous low, then low from
                        // the new band. Swapping the two lines gives a different filter and breaks
                        // the match.
                        band[s] = std::clamp(band[s] + f * (x[s] - low[s] - q * band[s]), -4.0f, 4.0f);
                        low[s] = std::clamp(low[s] + f * band[s], -4.0f, 4.0f);
                        x[s] = low[s];
                    }
                    // Each band adds (gain - 1) times its share of the signal, so at gain 1 the
                    // added term is exactly 0 and the frame passes unchanged, although the
                    // memories still move.
                    eqL[s] += (x[s] - eqL[s]) * 0.018f;
                    float y = x[s] + (c.eqLowGain - 1) * eqL[s];
                    // The mid memory follows y, the signal after the low band, not x. The mid
                    // share is then the difference between the two memories.
                    eqM[s] += (y - eqM[s]) * 0.16f;
                    y = y + (c.eqMidGain - 1) * (eqM[s] - eqL[s]);
                    eqH[s] += (y - eqH[s]) * 0.42f;
                    x[s] = y + (c.eqHighGain - 1) * (y - eqH[s]);
                }
                if (c.compEnabled) {
                    const float peak = std::max(std::fabs(x[0]), std::fabs(x[1]));
                    // Rises by 8% of the gap per frame and falls by 1.5%. The steps are per frame,
                    // so the times in seconds depend on the sample rate.
                    env += (peak - env) * (peak > env ? 0.08f : 0.015f);
                    // Threshold 0.25 and ratio 3 give 0.75 * 2 * 0.16 = 0.24, so makeup 1.24.
                    // Threshold 0.1 and ratio 12 give 1.58, held to 0.85, so 1.85. Ratio 1 gives 0
                    // and leaves the gain at 1.
                    const float prod = (1 - c.compThreshold) * (c.compRatio - 1) * 0.16f;
                    const float makeup = prod < 0 ? 1.0f : 1 + std::min(prod, 0.85f);
                    float g = makeup;
                    if (env > c.compThreshold) g = makeup / ((env - c.compThreshold) * (c.compRatio - 1) + 1);
                    x[0] *= g;
                    x[1] *= g;
                }
                if (c.drive > 0.005f && c.fxType != 0) {
                    const float d = c.drive;
                    for (int s = 0; s < 2; ++s) {
                        float wet;
                        switch (c.fxType) {
                            // The 0.08 * d shift bends the two halves of the wave differently.
                            // Subtracting it again does not quite cancel: an input of 0 at full
                            // drive comes out near -0.00017, so a silent frame that runs is not
                            // silent at the output.
                            case 2: wet = (std::tanh(x[s] * (1 + 5.5f * d) + 0.08f * d) - 0.08f * d) / std::tanh(1 + 2.2f * d); break;
                            case 3: wet = std::tanh(x[s] * (1 + 18 * d)) / std::tanh(1 + 4.5f * d); break;
                            case 4: wet = std::tanh(x[s] * (1 + 1.4f * d) * 1.15f); break;
                            // Model 1 and every number without its own case land here.
                            default: wet = std::tanh(x[s] * (1 + 10 * d)) / std::tanh(1 + 3.2f * d); break;
                        }
                        x[s] = x[s] * (1 - m) + wet * m;
                    }
                }
            }
            // Runs after the stages have used the memories, so this frame still carries its bit of
            // the tail and the snap counts from the next frame on. Tying it to silent frames keeps
            // small memories intact while a sound is playing.
            if (silent && skipAtRest && !c.bypass) settle();
            const float ol = x[0] * gl, orr = x[1] * gr;
            if (ol != 0 || orr != 0) {
                // The send is taken after volume and pan, so turning a channel down also turns
                // down its reverb.
                o.sendL[i] += ol * c.reverbSend * m;
                o.sendR[i] += orr * c.reverbSend * m;
                o.mixL[i] += ol;
                o.mixR[i] += orr;
            }
        }
    }
};

// A failed ASSERT leaves only this helper, not the calling test, so the other three buffers are
// still compared. The size check comes first because the loop indexes b by the length of a.
void expectNear(const std::vector<float>& a, const std::vector<float>& b, double tol) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], tol) << "frame " << i;
}

}  // namespace

TEST(StripTest, DefaultStripPassesTheSignalAndSendsTwoTenths) {
    ChannelDspState s;
    const auto l = testSignal(2000, 220, 1), r = testSignal(2000, 330, 2);
    const StripOut o = runStrip(s, l, r);
    for (int i = 0; i < 2000; ++i) {
        // Exact equality holds because unity gains add exactly 0 in the EQ and volume 1 at centre
        // pan multiplies by 1.
        ASSERT_EQ(o.mixL[i], l[i]);
        ASSERT_EQ(o.mixR[i], r[i]);
        ASSERT_FLOAT_EQ(o.sendL[i], 0.2f * l[i]);
        ASSERT_FLOAT_EQ(o.sendR[i], 0.2f * r[i]);
    }
    // No filter ran: high-pass 20 Hz and low-pass 16 kHz are both off.
    EXPECT_EQ(s.highpassState[0], 0.0f);
    EXPECT_EQ(s.svfLeft[1], 0.0f);
}

TEST(StripTest, StripAddsIntoTheMixAndSendBuffers) {
    ChannelDspState s;
    const float in[2] = {0.5f, -0.25f};
    float mixL[2] = {1.0f, 1.0f}, mixR[2] = {2.0f, 2.0f}, sendL[2] = {0.5f, 0.5f}, sendR[2] = {0, 0};
    processChannelStrip(s, in, in, 2, 44100.0, mixL, mixR, sendL, sendR);
    EXPECT_FLOAT_EQ(mixL[0], 1.5f);
    EXPECT_FLOAT_EQ(mixR[1], 1.75f);
    // 0.5 already in the buffer plus 0.2 * 0.5 from the strip.
    EXPECT_FLOAT_EQ(sendL[0], 0.6f);
    EXPECT_FLOAT_EQ(sendR[1], -0.05f);
}

// Both limits are strict: 24 Hz and 15500 Hz themselves leave the filter off. A stage that did not
// run leaves its memory at the initial 0, so a nonzero memory shows that it ran.
TEST(StripTest, FilterThresholds) {
    struct Case {
        float highpassHz, lowpassHz;
        bool highpassRuns, lowpassRuns;
    } cases[] = {{24.0f, 16000.0f, false, false},
                 {25.0f, 16000.0f, true, false},
                 {20.0f, 15500.0f, false, false},
                 {20.0f, 15499.0f, false, true}};
    for (const Case& c : cases) {
        ChannelDspState s;
        s.highpassHz = c.highpassHz;
        s.lowpassHz = c.lowpassHz;
        runStrip(s, testSignal(256, 440, 3), testSignal(256, 440, 4));
        EXPECT_EQ(s.highpassState[0] != 0.0f, c.highpassRuns) << c.highpassHz;
        EXPECT_EQ(s.svfLeft[1] != 0.0f, c.lowpassRuns) << c.lowpassHz;
    }
}

// Whole chain (without the delay effects) against the reference, for settings that reach
// each stage and each clamp: cutoff above 0.42 sr, f at 0.85, states at +-4.
TEST(StripTest, ChainMatchesReference) {
    struct Case {
        const char* name;
        double sr;
        // One setter configures both the strip and the reference, so their settings cannot drift
        // apart. Lambdas without captures convert to plain function pointers.
        void (*set)(ChannelDspState&);
    } cases[] = {
        {"highpass", 44100, [](ChannelDspState& s) { s.highpassHz = 400; }},
        {"highpass coefficient cap", 8000, [](ChannelDspState& s) { s.highpassHz = 1200; }},
        {"lowpass", 44100, [](ChannelDspState& s) { s.lowpassHz = 900; s.lowpassQ = 3; }},
        {"lowpass capped at 0.42 sr", 22050, [](ChannelDspState& s) { s.lowpassHz = 12000; s.lowpassQ = 0.5f; }},
        {"lowpass resonance at the state bound", 44100,
         [](ChannelDspState& s) { s.lowpassHz = 2000; s.lowpassQ = 12; s.volume = 0.1f; }},
        {"eq", 44100, [](ChannelDspState& s) { s.eqLowGain = 3.98f; s.eqMidGain = 0.25f; s.eqHighGain = 2.0f; }},
        {"compressor", 44100, [](ChannelDspState& s) { s.compEnabled = true; s.compThreshold = 0.1f; s.compRatio = 12; }},
        {"compressor ratio 1", 44100, [](ChannelDspState& s) { s.compEnabled = true; s.compRatio = 1; }},
        {"plain drive, half mix", 44100, [](ChannelDspState& s) { s.fxType = 1; s.drive = 0.7f; s.fxMix = 0.5f; }},
        {"warm tube", 44100, [](ChannelDspState& s) { s.fxType = 2; s.drive = 1; }},
        {"distortion", 44100, [](ChannelDspState& s) { s.fxType = 3; s.drive = 0.3f; }},
        {"clean boost", 44100, [](ChannelDspState& s) { s.fxType = 4; s.drive = 0.9f; }},
        {"unknown model is plain", 44100, [](ChannelDspState& s) { s.fxType = 9; s.drive = 0.6f; }},
        {"everything, panned", 48000,
         [](ChannelDspState& s) {
             s.highpassHz = 120; s.lowpassHz = 5000; s.lowpassQ = 2; s.eqLowGain = 2; s.eqHighGain = 0.5f;
             s.compEnabled = true; s.fxType = 2; s.drive = 0.5f; s.fxMix = 0.8f; s.pan = -0.3f;
             s.volume = 1.4f; s.reverbSend = 1.6f;
         }},
    };
    // Loud enough to drive the resonant filter into its clamps; a silent gap in the middle.
    std::vector<float> l = testSignal(6000, 2000, 5), r = testSignal(6000, 190, 6);
    // The left channel can now reach about 6, beyond the filter's bound of 4.
    for (int i = 0; i < 6000; ++i) l[i] *= 8.0f, r[i] *= 1.5f;
    // The gap is too short for the EQ to settle: on zero input its slowest memory only falls to
    // 0.982^300, about 0.4%. The tail therefore has to run on through the gap.
    for (int i = 3000; i < 3300; ++i) l[i] = r[i] = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelDspState s;
        c.set(s);
        RefStrip ref;
        c.set(ref.cfg);
        StripOut want;
        ref.run(l, r, c.sr, want);
        // The strip works in blocks of 128 while the reference takes the signal in one pass, so a
        // memory lost at a block boundary shows up as a difference.
        const StripOut got = runStrip(s, l, r, c.sr);
        expectNear(got.mixL, want.mixL, 1e-5);
        expectNear(got.mixR, want.mixR, 1e-5);
        expectNear(got.sendL, want.sendL, 1e-5);
        expectNear(got.sendR, want.sendR, 1e-5);
    }
}

TEST(StripTest, CompressorSettlesOnConstantInput) {
    ChannelDspState s;
    s.compEnabled = true;  // threshold 0.25, ratio 3: makeup 1.24
    const StripOut o = runStrip(s, std::vector<float>(20000, 0.5f), std::vector<float>(20000, 0.5f));
    // The envelope measures the level before the gain, so it settles at 0.5. The divisor is then
    // (0.5 - 0.25) * 2 + 1 = 1.5, and the gain about 0.827.
    EXPECT_NEAR(o.mixL.back() / 0.5f, 1.24 / 1.5, 1e-5);
    EXPECT_NEAR(o.mixR.back() / 0.5f, 1.24 / 1.5, 1e-5);
    EXPECT_NEAR(s.compEnvelope, 0.5f, 1e-6);
}

TEST(StripTest, DriveModelsAgainstHandValues) {
    const double x = 0.5;
    struct Case {
        int model;
        float drive, mix;
        double want;
    } cases[] = {
        {1, 0.5f, 1.0f, std::tanh(x * 6.0) / std::tanh(2.6)},
        {2, 0.5f, 1.0f, (std::tanh(x * 3.75 + 0.04) - 0.04) / std::tanh(2.1)},
        {3, 0.5f, 1.0f, std::tanh(x * 10.0) / std::tanh(3.25)},
        {4, 0.5f, 1.0f, std::tanh(0.575 * 1.7)},
        {4, 0.006f, 1.0f, std::tanh(0.575 * (1 + 1.4 * 0.006))},
        {4, 0.005f, 1.0f, x},  // at the threshold: no drive
        {0, 1.0f, 1.0f, x},    // model off
        {7, 0.5f, 1.0f, std::tanh(x * 6.0) / std::tanh(2.6)},
        {3, 0.5f, 0.25f, 0.75 * x + 0.25 * std::tanh(x * 10.0) / std::tanh(3.25)},
    };
    for (const Case& c : cases) {
        ChannelDspState s;
        s.fxType = c.model;
        s.drive = c.drive;
        s.fxMix = c.mix;
        // One frame is enough because the drive has no memory. The right channel gets the mirrored
        // input to check symmetry.
        const StripOut o = runStrip(s, {0.5f}, {-0.5f});
        EXPECT_NEAR(o.mixL[0], c.want, 2e-6) << "model " << c.model << " drive " << c.drive;
        // Model 2 adds an offset before the tanh, so -0.5 does not give the mirror image of 0.5.
        if (c.model != 2) {
            EXPECT_NEAR(o.mixR[0], -c.want, 2e-6) << "model " << c.model;
        }
    }
}

// The drive's own tanh against the exact one: dense over the range where it bends, out to
// where float tanh is +-1, and at the infinities.
TEST(StripTest, DriveTanhTracksTanhWithinTwoTenMillionths) {
    // Covers -12 to 12. Counting in integers and scaling keeps rounding errors from piling up over
    // 2.4 million steps.
    for (int i = -1200000; i <= 1200000; ++i) {
        const float x = static_cast<float>(i * 1e-5);
        ASSERT_NEAR(drive::fastTanh(x), std::tanh(static_cast<double>(x)), 2e-7) << "x " << x;
    }
    EXPECT_EQ(drive::fastTanh(0.0f), 0.0f);
    // Tiny inputs must come back unchanged. The absolute tolerance above could not tell 1e-30 from
    // 0.
    EXPECT_EQ(drive::fastTanh(1e-30f), 1e-30f);
    EXPECT_EQ(drive::fastTanh(INFINITY), 1.0f);
    EXPECT_EQ(drive::fastTanh(-INFINITY), -1.0f);
    EXPECT_EQ(drive::fastTanh(1e30f), 1.0f);
}

// At volume 0.8, pan 0.5 halves the left side to 0.4 and leaves the right at 0.8. A pan of 3 is
// held to 1, which mutes the left.
TEST(StripTest, PanLawIsALinearBalance) {
    struct Case {
        float pan, wantL, wantR;
    } cases[] = {{1.0f, 0.0f, 0.8f}, {-1.0f, 0.8f, 0.0f}, {0.5f, 0.4f, 0.8f},
                 {-0.25f, 0.8f, 0.6f}, {3.0f, 0.0f, 0.8f}};
    for (const Case& c : cases) {
        ChannelDspState s;
        s.volume = 0.8f;
        s.pan = c.pan;
        const StripOut o = runStrip(s, {1.0f}, {1.0f});
        EXPECT_FLOAT_EQ(o.mixL[0], c.wantL) << c.pan;
        EXPECT_FLOAT_EQ(o.mixR[0], c.wantR) << c.pan;
    }
}

TEST(StripTest, BypassKeepsVolumeAndPanAndSendsNothing) {
    ChannelDspState s;
    s.bypass = true;
    s.volume = 0.5f;
    s.pan = -0.5f;
    s.lowpassHz = 300;
    s.highpassHz = 600;
    s.compEnabled = true;
    s.fxType = 3;
    s.drive = 1;
    s.delayMix = 1;
    s.chorusDepth = 1;
    s.eqLowGain = 4;
    const auto l = testSignal(500, 300, 7);
    const StripOut o = runStrip(s, l, l);
    for (int i = 0; i < 500; ++i) {
        ASSERT_FLOAT_EQ(o.mixL[i], 0.5f * l[i]);
        ASSERT_FLOAT_EQ(o.mixR[i], 0.25f * l[i]);
        ASSERT_EQ(o.sendL[i], 0.0f);
        ASSERT_EQ(o.sendR[i], 0.0f);
    }
    // Write positions still at 0 show that the echo and chorus were not run at all, rather than
    // run and mixed out.
    EXPECT_EQ(s.delayWriteIndex, 0u);
    EXPECT_EQ(s.chorusWriteIndex, 0u);
    EXPECT_EQ(s.eqLowState[0], 0.0f);
}

// A mono voice's zero crossings are frames of exact silence inside a sound. Each must run
// through the filters, whose output there is not 0; the strip may not drop it to 0 (a
// one-frame spike), and after the sound the filters ring out.
TEST(StripTest, SilentFramesInsideASoundRunThroughTheFilters) {
    struct Case {
        const char* name;
        void (*set)(ChannelDspState&);
    } cases[] = {
        {"eq low -12 dB", [](ChannelDspState& s) { s.eqLowGain = 0.2512f; }},
        {"low-pass 2 kHz", [](ChannelDspState& s) { s.lowpassHz = 2000; }},
        {"high-pass 200 Hz", [](ChannelDspState& s) { s.highpassHz = 200; }},
    };
    // 441 Hz: every 50th frame is a zero crossing, written as exactly 0. Then silence.
    std::vector<float> sine(8820, 0.0f);
    // The zeros are written explicitly because the computed sine at a multiple of pi is only
    // nearly 0 and would not count as a silent frame.
    for (int i = 0; i < 4410; ++i)
        sine[i] = i % 50 == 0 ? 0.0f : static_cast<float>(0.5 * std::sin(2 * M_PI * 441.0 * i / 44100.0));
    // The largest jump between neighbouring frames. A single frame dropped to 0 near a filtered
    // peak would raise it well above the clean signal's.
    const auto maxStep = [](const std::vector<float>& v) {
        float m = 0;
        for (size_t i = 1; i < v.size(); ++i) m = std::max(m, std::fabs(v[i] - v[i - 1]));
        return m;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelDspState s;
        c.set(s);
        RefStrip clean;
        c.set(clean.cfg);
        clean.skipAtRest = false;
        StripOut want;
        clean.run(sine, sine, 44100, want);
        const StripOut got = runStrip(s, sine, sine);
        EXPECT_LE(maxStep(got.mixL), maxStep(want.mixL) + 1e-5f);
        expectNear(got.mixL, want.mixL, 1e-5);
        expectNear(got.mixR, want.mixR, 1e-5);
        EXPECT_NE(got.mixL[4411], 0.0f) << "the tail rings out";
    }
}

// Once the tail has decayed, the states snap to 0 and a silent frame is skipped again: it
// adds nothing (not even the warm-tube drive's offset) and leaves every state at 0, before
// a sound and after it alike.
TEST(StripTest, SettledStripSkipsSilentFrames) {
    ChannelDspState s;
    s.highpassHz = 200;
    s.lowpassHz = 3000;
    s.eqLowGain = 2.0f;
    s.compEnabled = true;
    s.fxType = 2;  // warm tube: silence through it is a small offset, not 0
    s.drive = 1.0f;
    std::vector<float> l = testSignal(20000, 100, 8), r = testSignal(20000, 100, 9);
    // 300 frames of sound, then 19700 of silence. The envelope is the slowest to decay: at 1.5%
    // per frame it needs about 914 frames to shrink a millionfold, so everything settles long
    // before the end.
    std::fill(l.begin() + 300, l.end(), 0.0f);
    std::fill(r.begin() + 300, r.end(), 0.0f);
    const StripOut tail = runStrip(s, l, r);
    EXPECT_NE(tail.mixL[300], 0.0f);
    for (float v : {s.highpassState[0], s.highpassState[1], s.svfLeft[0], s.svfLeft[1],
                    s.svfRight[0], s.svfRight[1], s.eqLowState[0], s.eqMidState[1],
                    s.eqHighState[0], s.compEnvelope})
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(tail.mixL.back(), 0.0f);

    // A block that starts silent and then sounds: the silent start adds nothing.
    std::vector<float> in(128, 0.0f);
    for (int i = 64; i < 128; ++i) in[i] = 0.3f;
    float mixL[128], mixR[128], sendL[128], sendR[128];
    // Starting from 1 rather than 0 shows both an overwrite and a small added offset.
    std::fill(mixL, mixL + 128, 1.0f);
    std::fill(mixR, mixR + 128, 1.0f);
    std::fill(sendL, sendL + 128, 1.0f);
    std::fill(sendR, sendR + 128, 1.0f);
    processChannelStrip(s, in.data(), in.data(), 128, 44100.0, mixL, mixR, sendL, sendR);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(mixL[i], 1.0f) << i;
        ASSERT_EQ(sendR[i], 1.0f) << i;
    }
    EXPECT_NE(mixL[64], 1.0f);
}
