// renderVoice against a plain frame-by-frame reference of the voice synthesis: bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "VoiceFixtures.h"
#include "render/VoicePool.h"
#include "render/VoiceSynthesis.h"

using namespace veldrun;

namespace {

// The synthesis as written out step by step, every field read and written in place.
void referenceRenderVoice(ActiveSampleVoice& v, float* busLeft, float* busRight, int n,
                          double sr, double factor) {
    // A slot without a sample is left active and untouched; only a sample too short to interpolate
    // retires the voice.
    if (!v.active || !v.sample) return;
    if (v.sample->frames < 2) {
        v.active = false;
        return;
    }
    const bool live = v.channel < 3;
    const double attack = live ? 0.0012 : 0.0025;
    // The fade level lost per frame: at 44100 Hz about 0.0032 on channels below 3 and 0.0019 on
    // the others.
    const float fadeStep = static_cast<float>((1.0 / sr) / (live ? 0.007 : 0.012));
    const int last = v.sample->frames - 1;
    for (int i = 0; i < n; ++i) {
        // The loop holds only while the gate is at least 1 s and no fade runs; otherwise the voice
        // plays on to endFrame. The looping branch has no end check, so loopEnd must not exceed
        // the sample's frame count.
        if (v.looping && v.loopEnd > v.loopStart && v.durationSec >= 1.0 && !v.fadeOut) {
            if (v.position >= v.loopEnd) {
                // The remainder keeps the overshoot, so the pitch stays continuous: with a loop
                // from 1000 to 3000, position 3000.5 becomes 1000.5. It also copes with a step
                // longer than the loop.
                v.position = v.loopStart + std::fmod(v.position - v.loopStart, v.loopEnd - v.loopStart);
            }
        } else if (v.position >= v.endFrame || v.position >= last) {
            v.active = false;
            return;
        }
        const double t = v.elapsedSec;
        double env;
        if (t < attack) {
            env = t / attack;
        } else if (t > v.durationSec) {
            const double r = t - v.durationSec;
            // Tested before the division below, so a release of 0 retires the voice instead of
            // dividing by 0.
            if (r >= v.releaseSec) {
                v.active = false;
                return;
            }
            env = std::exp(-6.2 * r / v.releaseSec);
        } else {
            env = 1.0;
        }
        if (v.fadeOut) {
            // The level drops before it is used, so the first fading frame is already one step
            // down. The frame that reaches 0 writes nothing.
            v.fadeLevel -= fadeStep;
            if (v.fadeLevel <= 0.0f) {
                v.active = false;
                return;
            }
            env = env * v.fadeLevel;
        }
        // Rounded to float once, after gate and fade are combined in double. Rounding earlier, or
        // regrouping the products below, could change the last bit.
        const float e = static_cast<float>(env);
        const std::vector<float>& L = v.sample->left;
        const std::vector<float>& R = v.sample->right;
        const int k = static_cast<int>(v.position);
        const int k1 = std::min(k + 1, last);
        const float f = static_cast<float>(v.position - k);
        const float l = L[k] + (L[k1] - L[k]) * f;
        const float r = R[k] + (R[k1] - R[k]) * f;
        busLeft[i] += l * v.gainLeft * e;
        busRight[i] += r * v.gainRight * e;
        v.position += v.step * factor;
        // Time is a running sum. Computing it as frame / sr would round differently and could move
        // the attack, release or retirement by a frame.
        v.elapsedSec += 1.0 / sr;
    }
}

// Covers the fields that rendering changes, compared exactly, since a tiny drift would grow over
// later blocks.
bool sameVoice(const ActiveSampleVoice& a, const ActiveSampleVoice& b) {
    return a.active == b.active && a.position == b.position && a.elapsedSec == b.elapsedSec &&
           a.fadeLevel == b.fadeLevel;
}

}  // namespace

TEST(VoiceRender, MatchesTheFrameByFrameReferenceExactly) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    SampleRef noise = voicetest::makeSample(
        30000, [&rng](int) { return static_cast<float>(std::uniform_real_distribution<>(-1, 1)(rng)); });
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<ActiveSampleVoice> pool(1);
        int cursor = 0;
        VoiceStart p;
        p.channel = 1 + trial % 16;
        p.pitchRatio = 0.3 + 3.0 * unit(rng);
        p.sampleStart = static_cast<int>(unit(rng) * 5000);
        p.sampleEnd = unit(rng) < 0.5 ? 0 : static_cast<int>(unit(rng) * 30000);
        if (unit(rng) < 0.5) {
            p.loopStart = static_cast<int>(unit(rng) * 10000);
            p.loopEnd = p.loopStart + 50 + static_cast<int>(unit(rng) * 10000);
        }
        // Half the gates are below 1 s, where a loop is not in force, and half are above.
        p.durationSec = unit(rng) < 0.5 ? 0.05 + unit(rng) * 0.5 : 1.0 + unit(rng) * 5.0;
        p.releaseSec = unit(rng) * 0.5;
        p.gain = 0.01f + static_cast<float>(unit(rng));
        p.pan = static_cast<float>(2.0 * unit(rng) - 1.0);
        SampleRef s = noise;
        ASSERT_TRUE(startVoice(pool.data(), 1, cursor, 44100.0, s, p, 0));
        ActiveSampleVoice fast = pool[0];
        ActiveSampleVoice ref = pool[0];
        const int fadeAtBlock = unit(rng) < 0.3 ? static_cast<int>(unit(rng) * 100) : -1;
        // Runs on while either voice is active, so one that retires too early is caught by the
        // comparison.
        for (int block = 0; block < 300 && (fast.active || ref.active); ++block) {
            // Lengths from 1 to 511 make loop wraps, envelope corners and retirement fall at
            // varying places within a block.
            const int n = 1 + static_cast<int>(unit(rng) * 511);
            const double factor = unit(rng) < 0.5 ? 1.0 : 0.8 + 0.5 * unit(rng);
            if (block == fadeAtBlock) fast.fadeOut = ref.fadeOut = true;
            if (block == 40) {  // a note-off
                // Shortens the gate to the time played, but not below 12 ms, and never lengthens
                // it. A 4 s gate cut at 0.23 s also falls under 1 s, which releases the loop.
                fast.durationSec = ref.durationSec = std::min(ref.durationSec, std::max(ref.elapsedSec, 0.012));
            }
            // The nonzero start shows whether the voice adds to the bus or overwrites it.
            std::vector<float> fl(n, 0.25f), fr(n, 0.25f), rl(n, 0.25f), rr(n, 0.25f);
            renderVoice(fast, fl.data(), fr.data(), n, 44100.0, factor);
            referenceRenderVoice(ref, rl.data(), rr.data(), n, 44100.0, factor);
            ASSERT_EQ(fl, rl) << "block " << block;
            ASSERT_EQ(fr, rr) << "block " << block;
            ASSERT_TRUE(sameVoice(fast, ref)) << "block " << block;
        }
    }
}
