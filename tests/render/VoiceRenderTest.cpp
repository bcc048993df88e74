// One voice through a block: attack, gate, release, fade, loops, interpolation, pitch factor.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "VoiceFixtures.h"
#include "render/PitchModulation.h"
#include "render/VoicePool.h"
#include "render/VoiceSynthesis.h"

using namespace veldrun;

using voicetest::constantSample;
using voicetest::makeSample;

namespace {

constexpr double kRate = 44100.0;

ActiveSampleVoice startOne(SampleRef s, int channel, double gate, double release,
                           int loopStart = 0, int loopEnd = 0) {
    std::vector<ActiveSampleVoice> pool(1);
    int cursor = 0;
    VoiceStart p;
    p.channel = channel;
    p.durationSec = gate;
    p.releaseSec = release;
    p.gain = 1.0f;
    p.loopStart = loopStart;
    p.loopEnd = loopEnd;
    EXPECT_TRUE(startVoice(pool.data(), 1, cursor, kRate, s, p, 0));
    return pool[0];
}

// Renders the voice in 128-frame blocks until it retires or maxFrames have passed; returns
// the left output of every frame rendered while it was active.
std::vector<float> renderUntilRetired(ActiveSampleVoice& v, int maxFrames,
                                      double pitchFactor = 1.0) {
    std::vector<float> out;
    float left[128];
    float right[128];
    while (v.active && static_cast<int>(out.size()) < maxFrames) {
        std::fill(left, left + 128, 0.0f);
        // Every frame a voice renders advances its time by one period.
        const double before = v.elapsedSec;
        renderVoice(v, left, right, 128, kRate, pitchFactor);
        const int rendered = static_cast<int>(std::lround((v.elapsedSec - before) * kRate));
        out.insert(out.end(), left, left + rendered);
    }
    return out;
}

}  // namespace

TEST(VoiceRender, AttackRisesFromSilenceToFullLevel) {
    struct Case {
        int channel;
        int firstFullFrame;  // index of the first frame at full level
    } cases[] = {{5, 111}, {1, 53}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        ActiveSampleVoice v = startOne(constantSample(10000), c.channel, 1.0, 0.25);
        std::vector<float> out = renderUntilRetired(v, 256);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_LT(out[c.firstFullFrame - 1], 1.0f);
        EXPECT_GT(out[c.firstFullFrame - 1], 0.95f);
        EXPECT_EQ(out[c.firstFullFrame], 1.0f);
        for (int i = 1; i < c.firstFullFrame; ++i) ASSERT_GT(out[i], out[i - 1]);
    }
}

TEST(VoiceRender, ReleaseFollowsItsCurveAndRetiresAtItsEnd) {
    ActiveSampleVoice v = startOne(constantSample(60000), 5, 0.5, 0.25);
    std::vector<float> out = renderUntilRetired(v, 60000);
    EXPECT_FALSE(v.active);
    // Retired when the release has run 0.25 s: 0.75 s = 33075 frames (the time is summed
    // frame by frame, so allow one frame either way).
    EXPECT_NEAR(static_cast<double>(out.size()), 33075.0, 1.0);
    EXPECT_EQ(out[22049], 1.0f);  // 0.49995 s, still in the gate
    const int at625 = static_cast<int>(0.625 * kRate);
    const double r = at625 / kRate - 0.5;
    EXPECT_NEAR(out[at625], std::exp(-6.2 * r / 0.25), 1e-5);
    EXPECT_NEAR(out[at625], 0.045, 0.001);
    EXPECT_NEAR(out.back(), std::exp(-6.2), 1e-4);
}

TEST(VoiceRender, FadeOutLengthDependsOnTheChannel) {
    struct Case {
        int channel;
        double frames;  // 1 / fade step
    } cases[] = {{3, 529.2}, {1, 308.7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        ActiveSampleVoice v = startOne(constantSample(40000), c.channel, 10.0, 0.25);
        renderUntilRetired(v, 1280);
        ASSERT_TRUE(v.active);
        v.fadeOut = true;
        std::vector<float> out = renderUntilRetired(v, 40000);
        EXPECT_NEAR(static_cast<double>(out.size()), c.frames, 1.5);
        EXPECT_NEAR(out[0], 1.0 - 1.0 / c.frames, 1e-4);
        EXPECT_GT(out[out.size() / 2], 0.4f);
    }
}

TEST(VoiceRender, LoopHoldsUntilTheGateIsCutThenPlaysOnToTheEnd) {
    // Value = frame index / 10000, so the output tells where the voice reads.
    SampleRef s = makeSample(10000, [](int i) { return i / 10000.0f; });
    ActiveSampleVoice v = startOne(s, 5, 3600.0, 2.5, 1000, 3000);
    ASSERT_TRUE(v.looping);
    std::vector<float> out = renderUntilRetired(v, 17640);  // 0.4 s
    ASSERT_TRUE(v.active);
    EXPECT_GE(v.position, 1000.0);
    EXPECT_LT(v.position, 3000.0);
    for (size_t i = 200; i < out.size(); ++i) ASSERT_LT(out[i], 0.3f + 1e-4f);

    // A note-off at 0.4 s: the gate becomes 0.4 s, the loop is no longer in force.
    v.durationSec = std::min(v.durationSec, std::max(v.elapsedSec, 0.012));
    const double from = v.position;
    std::vector<float> tail = renderUntilRetired(v, 44100);
    EXPECT_FALSE(v.active);
    // It ends at the last frame (release of 2.5 s not over), one frame per output frame.
    EXPECT_NEAR(static_cast<double>(tail.size()), 9999.0 - from, 1.0);
    EXPECT_GT(tail[tail.size() - 2], 0.9f * std::exp(-6.2 * (tail.size() / kRate) / 2.5));
}

TEST(VoiceRender, InterpolatesAndNeverReadsTheLastFrameAsTheLeftNeighbour) {
    SampleRef s = makeSample(4, [](int i) { return static_cast<float>(i); });
    ActiveSampleVoice v = startOne(s, 5, 10.0, 0.25);
    v.elapsedSec = 1.0;  // past the attack, inside the gate
    v.position = 1.25;
    v.step = 0.5;
    float left[8] = {};
    float right[8] = {};
    renderVoice(v, left, right, 8, kRate, 1.0);
    EXPECT_FLOAT_EQ(left[0], 1.25f);
    EXPECT_FLOAT_EQ(left[1], 1.75f);
    EXPECT_FLOAT_EQ(left[2], 2.25f);
    EXPECT_FLOAT_EQ(left[3], 2.75f);
    EXPECT_EQ(left[4], 0.0f);  // position 3.25 is at the last frame: retired before reading
    EXPECT_FALSE(v.active);
}

TEST(VoiceRender, SlotsWithoutAUsableSample) {
    ActiveSampleVoice noSample;
    noSample.active = true;
    float left[4] = {};
    float right[4] = {};
    renderVoice(noSample, left, right, 4, kRate, 1.0);
    EXPECT_TRUE(noSample.active);

    ActiveSampleVoice tiny = startOne(constantSample(2), 5, 1.0, 0.25);
    tiny.sample = constantSample(1);
    renderVoice(tiny, left, right, 4, kRate, 1.0);
    EXPECT_FALSE(tiny.active);
}

TEST(PitchModulation, BendGlidesToItsTargetInAboutElevenBlocks) {
    ChannelDspState s;
    s.pitchBendSemis = 12.0f;
    double factor = 1.0;
    for (int block = 1; block <= 11; ++block) {
        const double next = advanceChannelPitchFactor(s, 128, kRate);
        EXPECT_GT(next, factor);
        factor = next;
        if (block == 10) {
            EXPECT_LT(s.pitchBendSmoothed, 0.99f * 12.0f);
        }
    }
    EXPECT_GE(s.pitchBendSmoothed, 0.99f * 12.0f);
    EXPECT_NEAR(factor, std::pow(2.0, s.pitchBendSmoothed / 12.0), 1e-12);
    EXPECT_GT(factor, 1.98);

    ChannelDspState rest;
    EXPECT_EQ(advanceChannelPitchFactor(rest, 128, kRate), 1.0);
}

TEST(PitchModulation, VibratoRunsAtFiveAndAHalfHertzOnlyAboveTheThreshold) {
    ChannelDspState s;
    s.modWheel = 1.0f;
    const double phaseStep = 128.0 / kRate * 5.5;
    double phase = 0.0;
    double lowest = 2.0;
    double highest = 0.0;
    for (int block = 1; block <= 400; ++block) {
        const double factor = advanceChannelPitchFactor(s, 128, kRate);
        phase += phaseStep;
        phase -= std::floor(phase);
        ASSERT_NEAR(s.vibratoPhase, phase, 1e-9);
        const double semis = s.modWheelSmoothed * 0.38 * std::sin(2.0 * M_PI * phase);
        const double expected = std::fabs(semis) > 0.0001 ? std::pow(2.0, semis / 12.0) : 1.0;
        ASSERT_NEAR(factor, expected, 1e-9);
        if (block > 50) {
            lowest = std::min(lowest, factor);
            highest = std::max(highest, factor);
        }
    }
    EXPECT_NEAR(highest, std::pow(2.0, 0.38 / 12.0), 1e-4);
    EXPECT_NEAR(lowest, std::pow(2.0, -0.38 / 12.0), 1e-4);

    ChannelDspState still;
    still.modWheel = 0.001f;
    for (int block = 0; block < 50; ++block) {
        EXPECT_EQ(advanceChannelPitchFactor(still, 128, kRate), 1.0);
    }
    EXPECT_EQ(still.vibratoPhase, 0.0);
}
