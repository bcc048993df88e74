// Starting voices: refusal, slot choice and stealing, chokes, live-note handling, loops, clamps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "render/VoicePool.h"
#include "render/VoiceSynthesis.h"
#include "VoiceFixtures.h"

using namespace veldrun;

using voicetest::constantSample;
using voicetest::makeSample;
using voicetest::sineSample;

namespace {

// Output rate handed to startVoice. With a sample at this same rate, a voice's step equals its
// pitch ratio, which keeps the expected numbers below easy to check.
constexpr double kRate = 44100.0;

// The 128 slots and the steal cursor that startVoice works on, both kept from one start to the
// next. Tests take a fresh Pool for each case, so the first start lands in voices[0], the second
// in voices[1], and a slot number tells which start is meant.
struct Pool {
    std::vector<ActiveSampleVoice> voices = std::vector<ActiveSampleVoice>(128);
    int cursor = 0;

    // The sample comes in by value, so the move inside startVoice empties only this parameter. A
    // test that holds its own reference can still compare it with the voice's sample afterwards.
    // An id of 0 means that the start belongs to no note.
    bool start(SampleRef sample, const VoiceStart& p, uint64_t noteStartId = 0) {
        return startVoice(voices.data(), 128, cursor, kRate, sample, p, noteStartId);
    }
    int activeCount() const {
        int n = 0;
        for (const auto& v : voices) n += v.active ? 1 : 0;
        return n;
    }
};

// Sets channel and note alone and leaves the other fields at their defaults, so a test spells out
// just the argument it is about.
VoiceStart params(int channel, int note = 0) {
    VoiceStart p;
    p.channel = channel;
    p.note = note;
    return p;
}

}  // namespace

TEST(VoiceStart, RefusedStartsTakeNothing) {
    const float inf = std::numeric_limits<float>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        int frames;  // 0: no sample at all
        float gain;
        double pitchRatio;
        float pan;
        bool accepted;
    } cases[] = {
        {"gain at the threshold", 100, 0.0001f, 1.0, 0.0f, false},
        {"gain just above", 100, 0.00011f, 1.0, 0.0f, true},
        {"negative gain", 100, -1.0f, 1.0, 0.0f, false},
        {"no sample", 0, 0.8f, 1.0, 0.0f, false},
        {"one frame", 1, 0.8f, 1.0, 0.0f, false},
        {"two frames", 2, 0.8f, 1.0, 0.0f, true},
        {"infinite gain", 100, inf, 1.0, 0.0f, false},
        {"NaN gain", 100, static_cast<float>(nan), 1.0, 0.0f, false},
        {"NaN pitch ratio", 100, 0.8f, nan, 0.0f, false},
        {"infinite pitch ratio", 100, 0.8f, static_cast<double>(inf), 0.0f, false},
        {"NaN pan", 100, 0.8f, 1.0, static_cast<float>(nan), false},
        {"infinite pan", 100, 0.8f, 1.0, inf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pool pool;
        SampleRef sample = c.frames > 0 ? constantSample(c.frames) : nullptr;
        // A second reference made before the call. After an accepted start sample is null, and
        // this copy is what the voice's sample can be compared with.
        SampleRef callerCopy = sample;
        VoiceStart p = params(5);
        p.gain = c.gain;
        p.pitchRatio = c.pitchRatio;
        p.pan = c.pan;
        // Calls startVoice directly instead of Pool::start, whose by-value parameter would hide
        // whether the caller's own reference was taken.
        EXPECT_EQ(startVoice(pool.voices.data(), 128, pool.cursor, kRate, sample, p, 0), c.accepted);
        EXPECT_EQ(pool.activeCount(), c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_EQ(sample, nullptr);  // moved into the voice
            EXPECT_EQ(pool.voices[0].sample, callerCopy);
        } else {
            EXPECT_EQ(sample, callerCopy);  // the caller keeps its reference
        }
    }
}

// The cursor names the next voice to steal. It moves by one for each steal and stays put when a
// free slot is used.
TEST(VoiceStart, FullPoolStealsInCursorOrderAndFreeSlotsNeverMoveIt) {
    Pool pool;
    // These starts fill slots 0 to 127 without stealing, so the cursor is still 0. No voice is
    // rendered here, so even 10-frame samples stay active.
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(pool.start(constantSample(10), params(3)));
    EXPECT_EQ(pool.cursor, 0);

    SampleRef a = constantSample(10);
    SampleRef b = constantSample(10);
    // With no slot free, the voice under the cursor gives way: this start takes slot 0 and moves
    // the cursor to 1, the next takes slot 1 and moves it to 2.
    pool.start(a, params(4, 61));
    EXPECT_EQ(pool.voices[0].sample, a);
    EXPECT_EQ(pool.voices[0].channel, 4);
    EXPECT_FALSE(pool.voices[0].fadeOut);  // overwritten at once, no fade
    EXPECT_EQ(pool.cursor, 1);
    pool.start(b, params(4, 62));
    EXPECT_EQ(pool.voices[1].sample, b);
    EXPECT_EQ(pool.cursor, 2);

    // A free slot is preferred to a steal wherever it lies: with the cursor at 2, the start goes
    // to slot 77 and slot 2 is left playing.
    pool.voices[77].active = false;
    pool.start(constantSample(10), params(6));
    EXPECT_EQ(pool.voices[77].channel, 6);
    EXPECT_EQ(pool.cursor, 2);
}

// Slots 0 and 2 share group 3 on channels 9 and 11, while slot 1 is in group 4. The third start
// therefore fades slot 0 although the channel differs, spares slot 1, and does not fade itself. A
// choked voice fades instead of stopping, so its slot is not free for the new voice.
TEST(VoiceStart, ExclusiveGroupChokesAcrossChannels) {
    Pool pool;
    VoiceStart p = params(9);
    p.exclusiveGroup = 3;
    pool.start(constantSample(10), p);
    VoiceStart other = params(12);
    other.exclusiveGroup = 4;
    pool.start(constantSample(10), other);
    p.channel = 11;
    pool.start(constantSample(10), p);
    EXPECT_TRUE(pool.voices[0].fadeOut);
    EXPECT_FALSE(pool.voices[1].fadeOut);
    EXPECT_FALSE(pool.voices[2].fadeOut);
}

// The zones one note starts share a note start id: neither the exclusive group nor the live
// repeated-key fade touches them; a later note's start does.
TEST(VoiceStart, ZonesOfOneNoteNeverChokeEachOther) {
    // Channel 1 is a live part, so repeating key 42 there brings in the repeated-key fade beside
    // the exclusive group, and the shared id has to hold off both.
    for (int channel : {1, 10}) {
        SCOPED_TRACE(channel);
        Pool pool;
        auto zone = [&](uint64_t noteStartId) {
            VoiceStart p = params(channel, 42);
            p.exclusiveGroup = 1;
            return pool.start(constantSample(10), p, noteStartId);
        };
        // The two starts with id 7 fill slots 0 and 1, the two with id 8 slots 2 and 3. Fading
        // voices keep their slots, so the numbers go on rising through the test.
        ASSERT_TRUE(zone(7) && zone(7));
        EXPECT_FALSE(pool.voices[0].fadeOut || pool.voices[1].fadeOut);
        // The first start with id 8 fades both voices of id 7. The second finds slot 2 carrying
        // its own id and must leave it alone.
        ASSERT_TRUE(zone(8) && zone(8));
        EXPECT_TRUE(pool.voices[0].fadeOut && pool.voices[1].fadeOut);
        EXPECT_FALSE(pool.voices[2].fadeOut || pool.voices[3].fadeOut);
        // Id 0 belongs to no note: such starts choke one another as before.
        ASSERT_TRUE(zone(0));
        // The start with id 0 took slot 4 and faded both voices of id 8.
        EXPECT_TRUE(pool.voices[2].fadeOut && pool.voices[3].fadeOut);
        // Slot 5 now fades slot 4 although both ids are 0: equal ids protect a voice only when
        // they are not 0.
        ASSERT_TRUE(zone(0));
        EXPECT_TRUE(pool.voices[4].fadeOut);
        EXPECT_FALSE(pool.voices[5].fadeOut);
    }
}

// The third start repeats key 60. On channels 1 and 2 that fades slot 0, on channel 3 both voices
// ring on. Key 61 in slot 1 shows that the fade goes by key and not by channel alone.
TEST(VoiceStart, RepeatedNoteFadesOnlyOnTheLivePartChannels) {
    for (int channel : {1, 2, 3}) {
        SCOPED_TRACE(channel);
        Pool pool;
        pool.start(constantSample(10), params(channel, 60));
        pool.start(constantSample(10), params(channel, 61));
        pool.start(constantSample(10), params(channel, 60));
        EXPECT_EQ(pool.voices[0].fadeOut, channel != 3);
        EXPECT_FALSE(pool.voices[1].fadeOut);
        EXPECT_FALSE(pool.voices[2].fadeOut);
    }
}

TEST(VoiceStart, LiveChannelsTrimTheSilentOnset) {
    // A trimmed start lies 4 frames before the onset, so onset 1000 gives 996. An onset at 2199 is
    // still found and one at 2200 is not, which leaves the start at 0. Onset 2 would give -2, so
    // the start stays at 0. Trimming never moves a start back: a request for 998 is already past
    // 996 and is kept.
    struct Case {
        int channel;
        int onsetFrame;  // first frame reaching 0.015
        int requestedStart;
        int expectedStart;
    } cases[] = {
        {1, 1000, 0, 996},  {2, 1000, 0, 996},   {1, 2199, 0, 2195},  {1, 2200, 0, 0},
        {1, 2, 0, 0},       {1, 1000, 500, 996}, {1, 1000, 998, 998}, {3, 1000, 0, 0},
        {0, 1000, 0, 0},  // channel 0 plays as channel 1 but is not a live part
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " onset " << c.onsetFrame
                                        << " start " << c.requestedStart);
        Pool pool;
        // The attack is negative, -0.5, so the onset is found only when the level is measured by
        // magnitude. The floor of 0.0149 lies just under the 0.015 threshold.
        const int onset = c.onsetFrame;
        // Quiet noise floor below the threshold, then the attack.
        SampleRef s = makeSample(5000, [onset](int i) { return i < onset ? 0.0149f : -0.5f; });
        VoiceStart p = params(c.channel, 60);
        p.sampleStart = c.requestedStart;
        pool.start(s, p);
        EXPECT_DOUBLE_EQ(pool.voices[0].position, c.expectedStart);
    }
}

// The loop start is looked for upward from frame 48000 and the loop end downward from 88000, each
// within 2400 frames. The strict comparison at 48000 rules out the window edge itself, which is
// what a search without a crossing gives.
TEST(VoiceStart, LongGatesGetAnAutomaticLoopOnUpwardZeroCrossings) {
    Pool pool;
    SampleRef s = sineSample(100000, 100.37);
    // This pointer stays valid because s keeps the sample alive; Pool::start received a copy of
    // the reference.
    const float* left = s->left.data();
    VoiceStart p = params(5);
    p.durationSec = 3.0;
    pool.start(s, p);
    const ActiveSampleVoice& v = pool.voices[0];
    ASSERT_TRUE(v.looping);
    EXPECT_GT(v.loopStart, 48000);
    EXPECT_LT(v.loopStart, 48000 + 2400);
    EXPECT_LE(v.loopEnd, 88000);
    EXPECT_GE(v.loopEnd, 88000 - 2400);
    // At both points the wave rises through zero: the frame before is at most 0 and the frame
    // itself is above 0. The jump from end to start so joins two places of like level and
    // direction.
    for (double point : {v.loopStart, v.loopEnd}) {
        const int i = static_cast<int>(point);
        EXPECT_LE(left[i - 1], 0.0f);
        EXPECT_GT(left[i], 0.0f);
    }

    // Each row changes one thing in the start that looped above (channel 5, gate 3 s, whole
    // sample), so each condition is shown to prevent the loop by itself.
    struct NoLoop {
        const char* what;
        int channel;
        double gate;
        int sampleEnd;
    } none[] = {{"channel 9", 9, 3.0, 0},
                {"channel 10", 10, 3.0, 0},
                {"short gate", 5, 0.9, 0},
                {"end frame 4000", 5, 3.0, 4000}};
    for (const auto& c : none) {
        SCOPED_TRACE(c.what);
        Pool other;
        VoiceStart q = params(c.channel);
        q.durationSec = c.gate;
        q.sampleEnd = c.sampleEnd;
        other.start(s, q);
        EXPECT_FALSE(other.voices[0].looping);
    }
}

// A constant 0.25 never crosses zero, so the window edges themselves come back. For the start at
// 86500 the window opens at 87012, just 988 frames before 88000, and the function reports no loop.
TEST(VoiceStart, AutomaticLoopFallsBackToTheWindowEdgesWithoutCrossings) {
    int loopStart = -1;
    int loopEnd = -1;
    std::vector<float> flat(100000, 0.25f);
    ASSERT_TRUE(findAutomaticLoop(flat.data(), 0, 100000, loopStart, loopEnd));
    EXPECT_EQ(loopStart, 48000);
    EXPECT_EQ(loopEnd, 88000);
    // The window starts 512 frames past a late start; too little room is no loop.
    EXPECT_FALSE(findAutomaticLoop(flat.data(), 86500, 100000, loopStart, loopEnd));
}

// Every row is an accepted start: values out of range are brought to a limit or replaced, not
// refused. A NaN release, for example, becomes the minimum of 0.05 s, while a NaN gain refuses the
// start in the first test.
TEST(VoiceStart, ArgumentsAreClampedAndStored) {
    struct Case {
        const char* what;
        VoiceStart p;
        int frames;
        double sampleRate;
        // Each row brings its own check, so it looks only at the fields its argument affects.
        std::function<void(const ActiveSampleVoice&)> check;
    };
    // Applies one edit to the default parameters and returns the result, so a table row can be
    // written as a single expression.
    auto with = [](int channel, auto edit) {
        VoiceStart p = params(channel);
        edit(p);
        return p;
    };
    const Case cases[] = {
        {"gate 0", with(5, [](auto& p) { p.durationSec = 0.0; }), 100, kRate,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.durationSec, 0.015); }},
        {"release 10 on channel 5", with(5, [](auto& p) { p.releaseSec = 10.0; }), 100, kRate,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.releaseSec, 2.5); }},
        {"release 10 on channel 1", with(1, [](auto& p) { p.releaseSec = 10.0; }), 100, kRate,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.releaseSec, 0.085); }},
        {"release 0 on channel 5", with(5, [](auto& p) { p.releaseSec = 0.0; }), 100, kRate,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.releaseSec, 0.05); }},
        {"release 0 on channel 2", with(2, [](auto& p) { p.releaseSec = 0.0; }), 100, kRate,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.releaseSec, 0.025); }},
        {"release NaN", with(5, [](auto& p) { p.releaseSec = std::nan(""); }), 100, kRate,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.releaseSec, 0.05); }},
        {"pan 0.5", with(5, [](auto& p) { p.gain = 0.8f; p.pan = 0.5f; }), 100, kRate,
         [](auto& v) {
             // Panning right lowers only the left side: 0.8 * (1 - 0.5) is 0.4, and the right side
             // keeps the full 0.8.
             EXPECT_FLOAT_EQ(v.gainLeft, 0.4f);
             EXPECT_FLOAT_EQ(v.gainRight, 0.8f);
         }},
        {"pan -2", with(5, [](auto& p) { p.gain = 0.8f; p.pan = -2.0f; }), 100, kRate,
         [](auto& v) {
             // Pan is limited to -1 first. Without that limit, 1 + pan would be -1 and the right
             // side would come out inverted instead of silent.
             EXPECT_FLOAT_EQ(v.gainLeft, 0.8f);
             EXPECT_FLOAT_EQ(v.gainRight, 0.0f);
         }},
        {"channel 0 plays as 1 with other-channel release limits",
         with(0, [](auto& p) { p.releaseSec = 10.0; }), 100, kRate,
         [](auto& v) {
             // The stored channel is 1, yet the release limit is 2.5 s and not the 0.085 s of
             // channel 1: whether a start is live is decided by the channel as given, before it is
             // clamped.
             EXPECT_EQ(v.channel, 1);
             EXPECT_DOUBLE_EQ(v.releaseSec, 2.5);
         }},
        {"huge gain", with(5, [](auto& p) { p.gain = 3e38f; p.pan = 0.5f; }), 100, kRate,
         [](auto& v) {
             // A gain of 3e38 is finite, so it is not refused like infinity. It is limited to 1e6
             // before panning, which then halves the left side.
             EXPECT_FLOAT_EQ(v.gainLeft, 0.5e6f);
             EXPECT_FLOAT_EQ(v.gainRight, 1e6f);
         }},
        {"channel 20", with(20, [](auto&) {}), 100, kRate,
         [](auto& v) { EXPECT_EQ(v.channel, 16); }},
        {"end 0 plays to the end", with(5, [](auto& p) { p.sampleEnd = 0; }), 100, kRate,
         [](auto& v) { EXPECT_EQ(v.endFrame, 100); }},
        {"end beyond the sample", with(5, [](auto& p) { p.sampleEnd = 1000; }), 100, kRate,
         [](auto& v) { EXPECT_EQ(v.endFrame, 100); }},
        {"end within", with(5, [](auto& p) { p.sampleEnd = 60; }), 100, kRate,
         [](auto& v) { EXPECT_EQ(v.endFrame, 60); }},
        {"end not beyond the start",
         with(5, [](auto& p) { p.sampleStart = 70; p.sampleEnd = 60; }), 100, kRate,
         [](auto& v) {
             // An end of 60 at or before the start of 70 is dropped in favour of the sample's last
             // frame; the start itself is kept.
             EXPECT_EQ(v.endFrame, 100);
             EXPECT_DOUBLE_EQ(v.position, 70.0);
         }},
        {"start beyond the sample", with(5, [](auto& p) { p.sampleStart = 500; }), 100, kRate,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.position, 99.0); }},
        {"given loop", with(5, [](auto& p) { p.loopStart = 10; p.loopEnd = 100; }), 100, kRate,
         [](auto& v) {
             // The loop end is exclusive, so 100 is allowed for 100 frames. The next rows show
             // that a loop reaching outside the sample is dropped whole, not shortened to fit.
             EXPECT_TRUE(v.looping);
             EXPECT_DOUBLE_EQ(v.loopStart, 10.0);
             EXPECT_DOUBLE_EQ(v.loopEnd, 100.0);
         }},
        {"loop end beyond the sample",
         with(5, [](auto& p) { p.loopStart = 10; p.loopEnd = 101; }), 100, kRate,
         [](auto& v) { EXPECT_FALSE(v.looping); }},
        {"negative loop start", with(5, [](auto& p) { p.loopStart = -10; p.loopEnd = 50; }), 100,
         kRate, [](auto& v) { EXPECT_FALSE(v.looping); }},
        {"step from the rates", with(5, [](auto& p) { p.pitchRatio = 1.5; }), 100, 22050.0,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.step, 0.75); }},
        {"step at most 8", with(5, [](auto& p) { p.pitchRatio = 100.0; }), 100, kRate,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.step, 8.0); }},
        {"step at least 0.1", with(5, [](auto& p) { p.pitchRatio = 0.0; }), 100, kRate,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.step, 0.1); }},
        {"SoundFont step 0.068 kept",
         with(5, [](auto& p) { p.pitchRatio = 0.068; p.wideStepRange = true; }), 100, kRate,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.step, 0.068); }},
        {"SoundFont step 12 kept",
         with(5, [](auto& p) { p.pitchRatio = 6.0; p.wideStepRange = true; }), 100, 88200.0,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.step, 12.0); }},
        {"SoundFont step 0.001 kept",
         with(5, [](auto& p) { p.pitchRatio = 0.001; p.wideStepRange = true; }), 100, kRate,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.step, 0.001); }},
        {"SoundFont step at least 1/1024",
         with(5, [](auto& p) { p.pitchRatio = 0.0001; p.wideStepRange = true; }), 100, kRate,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.step, 1.0 / 1024.0); }},
        {"SoundFont step at most 64",
         with(5, [](auto& p) { p.pitchRatio = 1000.0; p.wideStepRange = true; }), 100, kRate,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.step, 64.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pool pool;
        SampleRef s = constantSample(c.frames);
        // The step is pitch ratio * sample rate / output rate: 1.5 * 22050 / 44100 is 0.75, and 6
        // * 88200 / 44100 is 12. It is then held to 0.1 to 8, or to 1/1024 to 64 when
        // wideStepRange is set. Writing the rate here needs a sample made anew for each row.
        s->sampleRate = c.sampleRate;
        ASSERT_TRUE(pool.start(s, c.p));
        const ActiveSampleVoice& v = pool.voices[0];
        // These hold for each row whatever was clamped: a new voice starts its clock at 0, is not
        // fading and has its full fade level.
        EXPECT_DOUBLE_EQ(v.elapsedSec, 0.0);
        EXPECT_FALSE(v.fadeOut);
        EXPECT_FLOAT_EQ(v.fadeLevel, 1.0f);
        c.check(v);
    }
}

// Were this loop accepted, the first wrap at frame 2000 would send the position back towards
// -1000.
TEST(VoiceStart, NegativeLoopStartNeverReadsBeforeTheFirstFrame) {
    SampleRef s = constantSample(3000, 0.5f);
    Pool pool;
    VoiceStart p = params(5);
    p.loopStart = -1000;
    p.loopEnd = 2000;
    // An hour of gate keeps the note from ending the voice, so only the end of the sample can do
    // so.
    p.durationSec = 3600.0;
    p.gain = 1.0f;
    ASSERT_TRUE(pool.start(s, p));
    std::vector<float> left(128);
    std::vector<float> right(128);
    // 40 blocks of 128 are 5120 frames. At a step of 1 the 3000 frames run out in the 24th block,
    // so a voice still active after the loop must have looped.
    for (int block = 0; block < 40 && pool.voices[0].active; ++block) {
        std::fill(left.begin(), left.end(), 0.0f);
        renderVoice(pool.voices[0], left.data(), right.data(), 128, kRate, 1.0);
        // A constant 0.5 at gain 1 cannot come out louder than 0.5, so a larger value would mean
        // data from outside the sample.
        for (float x : left) ASSERT_LE(std::fabs(x), 0.5f);
        ASSERT_GE(pool.voices[0].position, 0.0);
    }
    EXPECT_FALSE(pool.voices[0].active);  // no loop: it ends at the end of the sample
}
