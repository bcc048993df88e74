// Mixer, effect and reverb commands: conversions, clamps and channel addressing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "commands/DispatchCommandLine.h"
#include "engine/SamplerEngine.h"

using namespace veldrun;

namespace {

// Turns decibels into a linear gain, 10^(dB/20), so db(-12) is about 0.251 and db(6) about 1.995.
// It does not clamp: a test passes it the value expected after the clamp, not the one sent.
float db(double value) { return static_cast<float>(std::pow(10.0, value / 20.0)); }

// Sends one command per row and reads one field of one strip. Channel 0 reaches strips 1 and 2
// together for PITCH_BEND and MOD_WHEEL. Out-of-range channels differ by command: CH_MIX|40 lands
// on strip 16, while PITCH_BEND|17 leaves strip 16 alone and PITCH_BEND|-1 leaves strip 1 alone.
// The modulation value is divided by 127, so 63.5 gives 0.5 and 254 is held at 1.
TEST(MixerCommands, StripSettingsAndChannelAddressing) {
    const struct {
        const char* line;
        int channel;
        // A pointer to member lets one table check bend, modulation, volume and pan through the
        // same expectation.
        float ChannelDspState::*member;
        float expected;
    } cases[] = {
        {"PITCH_BEND|0|2", 1, &ChannelDspState::pitchBendSemis, 2.0f},
        {"PITCH_BEND|0|2", 2, &ChannelDspState::pitchBendSemis, 2.0f},
        {"PITCH_BEND|0|2", 3, &ChannelDspState::pitchBendSemis, 0.0f},
        {"PITCH_BEND|5|30", 5, &ChannelDspState::pitchBendSemis, 12.0f},
        {"PITCH_BEND|5|-inf", 5, &ChannelDspState::pitchBendSemis, -12.0f},
        {"PITCH_BEND|17|2", 16, &ChannelDspState::pitchBendSemis, 0.0f},
        {"PITCH_BEND|-1|2", 1, &ChannelDspState::pitchBendSemis, 0.0f},
        {"MOD_WHEEL|3|254", 3, &ChannelDspState::modWheel, 1.0f},
        {"MOD_WHEEL|3|63.5", 3, &ChannelDspState::modWheel, 0.5f},
        {"MOD_WHEEL|0|127", 2, &ChannelDspState::modWheel, 1.0f},
        {"MOD_WHEEL|16|-5", 16, &ChannelDspState::modWheel, 0.0f},
        {"CH_MIX|0|3|-5", 1, &ChannelDspState::volume, 2.0f},
        {"CH_MIX|0|3|-5", 1, &ChannelDspState::pan, -1.0f},
        {"CH_MIX|40|0.25|0.5", 16, &ChannelDspState::volume, 0.25f},
        {"CH_MIX|40|0.25|0.5", 16, &ChannelDspState::pan, 0.5f},
        {"CH_MIX|7|nan|inf", 7, &ChannelDspState::volume, 0.0f},
        {"CH_MIX|7|nan|inf", 7, &ChannelDspState::pan, 1.0f},
    };
    SamplerEngine engine("");  // one engine: building one costs its echo rings
    for (const auto& c : cases) {
        // The engine outlives the rows, so the four fields go back to a known state first.
        // Otherwise the volume of 2 left on strip 1 by one row could reach a later one.
        for (ChannelDspState& s : engine.render.channelStrips) {
            s.pitchBendSemis = 0.0f;
            s.modWheel = 0.0f;
            s.volume = 1.0f;
            s.pan = 0.0f;
        }
        dispatchCommandLine(engine, c.line);
        // Strips are indexed by channel number with no offset, so the array must reach index 16.
        EXPECT_FLOAT_EQ(engine.render.channelStrips[c.channel].*c.member, c.expected)
            << c.line << " channel " << c.channel;
    }
}

// FX_BYPASS|0 and FX_BYPASS|1 both address strip 1, which is why the second command undoes the
// first. Master values are read through current(), the snapshot that commands publish to.
TEST(MixerCommands, BypassAndMasterGainAndLimiter) {
    SamplerEngine engine("");
    dispatchCommandLine(engine, "FX_BYPASS|0|1");
    EXPECT_TRUE(engine.render.channelStrips[1].bypass);
    dispatchCommandLine(engine, "FX_BYPASS|1|0");
    EXPECT_FALSE(engine.render.channelStrips[1].bypass);
    dispatchCommandLine(engine, "MASTER|3");
    // The gain sent is 3 and is held at the upper limit of 2.
    EXPECT_FLOAT_EQ(engine.master.current().bus.masterGain, 2.0f);
    dispatchCommandLine(engine, "MASTER_LIMITER|0");
    EXPECT_FALSE(engine.master.current().bus.limiterEnabled);
    // A flag of 2 counts as on, so the flag is not a comparison with 1.
    dispatchCommandLine(engine, "MASTER_LIMITER|2");
    EXPECT_TRUE(engine.master.current().bus.limiterEnabled);
}

// Thirteen fields: every required member, and the drive model chosen from the drive.
TEST(MixerCommands, FxWithRequiredFieldsOnly) {
    SamplerEngine engine("");
    // After the channel come low, mid and high EQ in dB, compressor switch, threshold in dB,
    // ratio, drive, echo mix, echo seconds, feedback in percent and reverb send out of 127.
    dispatchCommandLine(engine, "FX|3|-20|6|3|1|-10|20|0.5|0.4|0.3|50|127");
    const ChannelDspState& s = engine.render.channelStrips[3];
    EXPECT_NEAR(s.eqLowGain, 0.2512f, 1e-4);  // -20 dB clamped to -12
    EXPECT_FLOAT_EQ(s.eqMidGain, db(6));
    EXPECT_FLOAT_EQ(s.eqHighGain, db(3));
    EXPECT_TRUE(s.compEnabled);
    EXPECT_FLOAT_EQ(s.compThreshold, db(-10));
    // A ratio of 20 is cut to the limit of 12.
    EXPECT_FLOAT_EQ(s.compRatio, 12.0f);
    EXPECT_FLOAT_EQ(s.drive, 0.5f);
    // With no model name in the command, a drive of 0.5 selects model 1.
    EXPECT_EQ(s.fxType, 1);
    EXPECT_FLOAT_EQ(s.delayMix, 0.4f);
    // 0.3 s at 44 100 Hz is 13 230 samples.
    EXPECT_EQ(s.delaySamples, 13230);
    EXPECT_FLOAT_EQ(s.delayFeedback, 0.5f);
    // Full scale for the send is 1.35, not 1: 127 / 127 * 1.35. Larger inputs may go on up to 1.6,
    // as the clamp test further down shows.
    EXPECT_FLOAT_EQ(s.reverbSend, 1.35f);
    // Optional members untouched.
    const ChannelDspState defaults;
    // Compared with a default-constructed strip instead of literals, so the check still holds when
    // a default changes.
    EXPECT_EQ(s.chorusDepth, defaults.chorusDepth);
    EXPECT_EQ(s.lowpassHz, defaults.lowpassHz);
    EXPECT_EQ(s.fxMix, defaults.fxMix);
    EXPECT_EQ(s.bypass, defaults.bypass);

    // A drive of 0.005 is too small to select a model, so the type falls back to 0.
    dispatchCommandLine(engine, "FX|3|0|0|0|0|0|1|0.005|0|0|0|0");
    EXPECT_EQ(engine.render.channelStrips[3].fxType, 0);
}

// The tail adds chorus, low-pass frequency and Q, high-pass frequency, mix, model name and bypass.
// A name is matched whatever its case and with outer blanks ignored: "  Warm Tube " gives 2 and
// "OFF" gives 0 although the drive is 0.5.
TEST(MixerCommands, FxOptionalFieldsAndDriveModelNames) {
    const struct {
        const char* tail;  // fields 13.. after the twelve required ones
        int fxType;
        bool bypass;
    } cases[] = {
        {"|127|100|2|1000|50|  Warm Tube |1", 2, true},
        {"|127|100|2|1000|50|fuzz", 1, false},
        {"|127|100|2|1000|50|OFF", 0, false},
        {"|127|100|2|1000|50|distortion|0", 3, false},
        {"|127|100|2|1000|50|Clean Boost", 4, false},
        {"|127|100|2|1000|50", 1, false},  // 18 fields: model from the drive (0.5)
    };
    SamplerEngine engine("");
    for (const auto& c : cases) {
        // The first row turns bypass on and the next has no bypass field, so without this reset
        // the old value could show up there.
        engine.render.channelStrips[16].bypass = false;
        dispatchCommandLine(engine, std::string("FX|40|0|0|0|0|0|1|0.5|0|0.3|0|0") + c.tail);
        const ChannelDspState& s = engine.render.channelStrips[16];
        EXPECT_EQ(s.fxType, c.fxType) << c.tail;
        EXPECT_EQ(s.bypass, c.bypass) << c.tail;
        // 127 is full chorus depth. Below, the 100 Hz low-pass is raised to its minimum of 200 Hz
        // and a mix of 50 percent becomes 0.5.
        EXPECT_FLOAT_EQ(s.chorusDepth, 1.0f);
        EXPECT_FLOAT_EQ(s.lowpassHz, 200.0f);
        EXPECT_FLOAT_EQ(s.lowpassQ, 2.0f);
        EXPECT_FLOAT_EQ(s.highpassHz, 1000.0f);
        EXPECT_FLOAT_EQ(s.fxMix, 0.5f);
    }
}

// The echo length is seconds times sample rate as a whole number, held between 100 and 130 000
// samples. At 44 100 Hz, 10 s would be 441 000 and is cut to 130 000, 0.00001 s would be 0.441 and
// is raised to 100, and 1.00001 s loses its fraction and gives 44 100. NaN ends at the lower
// limit, infinity at the upper.
TEST(MixerCommands, FxEchoTimeAndSendClamps) {
    const struct {
        const char* seconds;
        double rate;
        int samples;
    } cases[] = {
        {"0.3", 44100, 13230}, {"10", 44100, 130000}, {"0", 44100, 100},   {"-1", 44100, 100},
        {"0.3", 48000, 14400}, {"0.00001", 44100, 100}, {"1.00001", 44100, 44100},
        {"inf", 44100, 130000}, {"nan", 44100, 100},
    };
    SamplerEngine engine("");
    for (const auto& c : cases) {
        // The rate must be stored before the command, because seconds become samples at dispatch:
        // 0.3 s is 13 230 samples at 44 100 Hz but 14 400 at 48 000.
        engine.sampleRate.store(c.rate);
        // The fields after the seconds all miss their range. Feedback 200 percent is cut to 0.88,
        // send 300 to 1.6, low-pass 99999 to 16 000 Hz and high-pass 5000 to 1200 Hz, while Q 0 is
        // raised to 0.5. "chorus:200" is not a number and reads 0.
        dispatchCommandLine(engine, std::string("FX|2|0|0|0|0|0|1|0|0|") + c.seconds +
                                  "|200|300|chorus:200|99999|0|5000");
        const ChannelDspState& s = engine.render.channelStrips[2];
        EXPECT_EQ(s.delaySamples, c.samples) << c.seconds << " s at " << c.rate;
        EXPECT_FLOAT_EQ(s.delayFeedback, 0.88f);
        EXPECT_FLOAT_EQ(s.reverbSend, 1.6f);
        EXPECT_FLOAT_EQ(s.chorusDepth, 0.0f);
        EXPECT_FLOAT_EQ(s.lowpassHz, 16000.0f);
        EXPECT_FLOAT_EQ(s.lowpassQ, 0.5f);
        EXPECT_FLOAT_EQ(s.highpassHz, 1200.0f);
    }
}

// The boost is a percentage added to 1 and limited to 0..50: 20 gives 1.2, 80 gives 1.5 and -5
// gives 1. The other fields stay the same across rows, and they are converted and stored even
// though the DSP and compressor switches are off.
TEST(MixerCommands, MasterDspConversionsAndBoostRule) {
    const struct {
        const char* boost;
        float expected;
    } boosts[] = {{"80", 1.5f}, {"-5", 1.0f}, {"20", 1.2f}, {"0", 1.0f}, {"inf", 1.5f}, {"nan", 1.0f}};
    SamplerEngine engine("");
    for (const auto& b : boosts) {
        // Low -20 and high 20 dB meet the 12 dB limits, threshold -50 meets -40, ratio 0.5 meets
        // 1, makeup -10 meets -6 and width 200 percent meets 1.6. Mid 1 dB passes unchanged.
        dispatchCommandLine(engine, std::string("MASTER_DSP|0|-20|1|20|0|-50|0.5|-10|200|") + b.boost);
        const MasterSettings m = engine.master.current().bus;
        EXPECT_FLOAT_EQ(m.boost, b.expected) << b.boost;
        EXPECT_FALSE(m.dspEnabled);
        EXPECT_FLOAT_EQ(m.eqLowGain, db(-12));
        EXPECT_FLOAT_EQ(m.eqMidGain, db(1));
        EXPECT_FLOAT_EQ(m.eqHighGain, db(12));
        EXPECT_FALSE(m.compEnabled);
        EXPECT_FLOAT_EQ(m.compThreshold, db(-40));
        EXPECT_FLOAT_EQ(m.compRatio, 1.0f);
        EXPECT_FLOAT_EQ(m.makeupGain, db(-6));
        EXPECT_FLOAT_EQ(m.width, 1.6f);
    }
}

// Exact comparison is right here because both sides come from the same conversions of the same
// text. A member added to the snapshot must be added here too, or a mix of two commands in that
// member would go unnoticed.
bool sameMaster(const MasterSnapshot& a, const MasterSnapshot& b) {
    return a.bus.dspEnabled == b.bus.dspEnabled && a.bus.eqLowGain == b.bus.eqLowGain &&
           a.bus.eqMidGain == b.bus.eqMidGain && a.bus.eqHighGain == b.bus.eqHighGain &&
           a.bus.compEnabled == b.bus.compEnabled && a.bus.compThreshold == b.bus.compThreshold &&
           a.bus.compRatio == b.bus.compRatio && a.bus.makeupGain == b.bus.makeupGain &&
           a.bus.width == b.bus.width && a.bus.boost == b.bus.boost &&
           a.bus.limiterEnabled == b.bus.limiterEnabled && a.bus.masterGain == b.bus.masterGain &&
           a.reverbLevel == b.reverbLevel;
}

// A control thread alternates two MASTER_DSP commands that differ in every value at full
// speed while blocks render: each block renders with one whole set or the other.
TEST(MixerCommands, EveryBlockSeesOneWholeMasterDspCommand) {
    const std::string lines[2] = {"MASTER_DSP|1|-12|1|12|0|-40|1|-6|160|50",
                                  "MASTER_DSP|0|6|-3|-1|1|-10|4|3|50|10"};
    SamplerEngine engine("");
    MasterSnapshot sets[2];
    // The two reference sets are recorded before the control thread exists, so each is known to
    // come from one complete command.
    for (int i = 0; i < 2; ++i) {
        dispatchCommandLine(engine, lines[i]);
        sets[i] = engine.master.current();
    }
    std::atomic<bool> done{false};
    // The lambda holds references to done, engine and lines, so the thread must be joined before
    // they go out of scope. Keep ASSERT macros out of the stretch up to the join: an early return
    // would destroy a joinable thread, which ends the process.
    std::thread control([&] {
        for (int i = 0; !done.load(); ++i) dispatchCommandLine(engine, lines[i % 2]);
    });
    // Two floats for each of the 64 frames.
    std::vector<float> out(2 * 64);
    int seen[2] = {0, 0};
    int mixed = 0;
    // Stops once both sets have been seen 200 times. The block limit ends the loop even when
    // scheduling lets one set dominate.
    for (int block = 0; block < 200000 && (seen[0] < 200 || seen[1] < 200); ++block) {
        engine.renderAudioBlock(out.data(), 64);
        const MasterSnapshot& m = engine.render.lastBlockMaster;  // this thread renders
        if (sameMaster(m, sets[0])) {
            ++seen[0];
        } else if (sameMaster(m, sets[1])) {
            ++seen[1];
        } else {
            ++mixed;
        }
    }
    // Must come before the join, because the control thread loops until it sees this flag.
    done = true;
    control.join();
    EXPECT_EQ(mixed, 0);
    // Both sets must have turned up, otherwise zero mixed blocks would say nothing about
    // switching. The bound is just above 0 because the interleaving depends on the scheduler.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

// The name is searched for known words without regard to case, and the earlier rule wins:
// "Cathedral Hall" gets the cathedral values, not the hall's 0.82, and "stage plate" gets 0.68,
// not the plate's 0.78. "Bedroom" matches through "room". The level is value / 127 * 1.15 with the
// value held to 0..127, so 63.5 gives 0.575.
TEST(MixerCommands, SpacePresetsBySubstringInOrder) {
    const struct {
        const char* line;
        float roomSize, damping, wet, width, level;
    } cases[] = {
        {"SPACE|Cathedral Hall|127", 0.94f, 0.20f, 0.84f, 1.0f, 1.15f},
        {"SPACE|hall|0", 0.82f, 0.35f, 0.68f, 1.0f, 0.0f},
        {"SPACE|  Bedroom |63.5", 0.36f, 0.65f, 0.58f, 0.75f, 0.575f},
        {"SPACE|small ROOM|-3", 0.36f, 0.65f, 0.58f, 0.75f, 0.0f},
        {"SPACE|studio A|500", 0.36f, 0.65f, 0.58f, 0.75f, 1.15f},
        {"SPACE|stage plate|127", 0.68f, 0.36f, 0.70f, 0.96f, 1.15f},
        {"SPACE|plate|127", 0.78f, 0.06f, 0.76f, 1.0f, 1.15f},
        {"SPACE|Arena|nan", 0.94f, 0.20f, 0.84f, 1.0f, 0.0f},
    };
    SamplerEngine engine("");
    for (const auto& c : cases) {
        dispatchCommandLine(engine, c.line);
        EXPECT_FLOAT_EQ(engine.render.reverb.roomSize, c.roomSize) << c.line;
        EXPECT_FLOAT_EQ(engine.render.reverb.damping, c.damping) << c.line;
        EXPECT_FLOAT_EQ(engine.render.reverb.wet, c.wet) << c.line;
        EXPECT_FLOAT_EQ(engine.render.reverb.width, c.width) << c.line;
        // The level belongs to the master snapshot, while the four room values sit in the render
        // state, so one SPACE command writes to two places.
        EXPECT_FLOAT_EQ(engine.master.current().reverbLevel, c.level) << c.line;
    }
}

}  // namespace
