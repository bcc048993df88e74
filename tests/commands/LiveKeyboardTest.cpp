// RAW_MIDI and LIVE_CFG: curves, bend, split, transposition and note-off bookkeeping.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "commands/DispatchCommandLine.h"
#include "VoiceFixture.h"
#include "commands/LiveKeyboard.h"

using namespace veldrun;

namespace {

// A LIVE_CFG line; the defaults enable the keyboard with the split at 59, both parts on.
struct LiveCfg {
    // With these defaults key 60 plays both parts untransposed, and key 59, at the split, plays
    // neither.
    int enabled = 1, split = 1, splitPoint = 59;
    const char* transpose = "0";  // text, so out-of-range readings can be sent
    int curve = 0, fixed = 100;
    int mainOn = 1;
    std::string mainVoice = "Main";
    std::string mainVolume = "1";
    int mainOctave = 0;
    int layerOn = 1;
    std::string layerVoice = "Layer";
    std::string layerVolume = "1";
    int layerOctave = 0;

    // LIVE_CFG is read by position, so these 14 fields must keep the order the command expects.
    // Numbers are sent as they stand, which lets a test pass values outside the allowed range.
    std::string line() const {
        std::ostringstream out;
        out << "LIVE_CFG|" << enabled << '|' << split << '|' << splitPoint << '|' << transpose
            << '|' << curve << '|' << fixed << '|' << mainOn << '|' << mainVoice << '|'
            << mainVolume << '|' << mainOctave << '|' << layerOn << '|' << layerVoice << '|'
            << layerVolume << '|' << layerOctave;
        return out.str();
    }
};

TEST(LiveKeyboard, VelocityCurvesAndLoudness) {
    // Curve 0 passes the velocity through, 1 raises the middle (64 to 81) and 2 lowers it (64 to
    // 47), never below 1 in these rows. Curve 3 ignores the key's velocity and uses the fixed one,
    // held to 1..127, so 0 becomes 1 and 500 becomes 127. A gain of -1 marks a row whose loudness
    // is not checked; the others show a floor of 0.22, shared by velocities 1 and 20, and 1.05 at
    // 127.
    const struct {
        int curve, fixed, value, velocity;
        float gain;
    } cases[] = {
        {0, 100, 64, 64, -1},   {1, 100, 64, 81, -1},    {2, 100, 64, 47, -1},
        {1, 100, 1, 5, -1},     {2, 100, 1, 1, -1},      {1, 100, 127, 127, -1},
        {3, 100, 5, 100, -1},   {3, 0, 5, 1, -1},        {3, 500, 5, 127, -1},
        {0, 100, 127, 127, 1.05f}, {0, 100, 1, 1, 0.22f}, {0, 100, 20, 20, 0.22f},
        {0, 100, 64, 64, 0.50091f},
    };
    for (const auto& c : cases) {
        const int v = veldrun::liveCurveVelocity(c.curve, c.fixed, c.value);
        EXPECT_EQ(v, c.velocity) << "curve " << c.curve << " value " << c.value;
        if (c.gain >= 0) {
            EXPECT_NEAR(veldrun::liveVelocityGain(v), c.gain, 1e-5) << "velocity " << v;
        }
    }
}

TEST(LiveKeyboard, PitchBendBytesToSemitonesOnBothLiveChannels) {
    // The two data bytes form a 14-bit value, low byte first, centred on 8192 with a range of 2
    // semitones. Bytes 0 and 96 give 96 * 128 = 12288, which is 4096 above centre, or +1. Bytes
    // 500 and -3 become 127 and 0, so (127 - 8192) / 8192 * 2 = -1.96899.
    const struct {
        const char* line;
        float semis;
    } cases[] = {
        {"RAW_MIDI|224|0|0", -2.0f},
        {"RAW_MIDI|224|0|64", 0.0f},
        {"RAW_MIDI|224|127|127", 1.99976f},
        {"RAW_MIDI|231|0|96", 1.0f},      // channel nibble ignored
        {"RAW_MIDI|224|500|-3", -1.96899f},  // data clamped to 0..127 first
    };
    SamplerEngine engine("");  // live keyboard still disabled: bend acts anyway
    for (const auto& c : cases) {
        dispatchCommandLine(engine, c.line);
        EXPECT_NEAR(engine.render.channelStrips[1].pitchBendSemis, c.semis, 1e-4) << c.line;
        EXPECT_NEAR(engine.render.channelStrips[2].pitchBendSemis, c.semis, 1e-4) << c.line;
        // Strips 1 and 2 belong to the two live parts; the bend must not spill into the next
        // channel.
        EXPECT_EQ(engine.render.channelStrips[3].pitchBendSemis, 0.0f);
    }
}

TEST(LiveKeyboard, ModulationWheelOnlyFromController1) {
    SamplerEngine engine("");
    dispatchCommandLine(engine, "RAW_MIDI|176|7|100");
    EXPECT_EQ(engine.render.channelStrips[1].modWheel, 0.0f);
    dispatchCommandLine(engine, "RAW_MIDI|177|1|127");
    EXPECT_FLOAT_EQ(engine.render.channelStrips[1].modWheel, 1.0f);
    EXPECT_FLOAT_EQ(engine.render.channelStrips[2].modWheel, 1.0f);
    // 254 is clamped to 127 and gives 1.0; dividing it unclamped would give 2.0, and dropping its
    // high bit would give 126/127.
    dispatchCommandLine(engine, "RAW_MIDI|176|1|254");
    EXPECT_FLOAT_EQ(engine.render.channelStrips[2].modWheel, 1.0f);
}

// The press leaves no record while the keyboard is off, so the matching note-off has nothing to
// end and the channel 1 voice keeps its gate. A press recorded before the keyboard was turned off
// is still released, as EveryPressedNoteEnds checks.
TEST(LiveKeyboard, DisabledKeyboardRecordsNothing) {
    SamplerEngine engine("");
    dispatchCommandLine(engine, "RAW_MIDI|144|60|100");
    EXPECT_EQ(engine.live.mainSoundingNote[60], 0);
    ActiveSampleVoice& v = addSoundingVoice(engine, 1, 60);
    dispatchCommandLine(engine, "RAW_MIDI|128|60|0");
    EXPECT_DOUBLE_EQ(v.durationSec, 3600.0);
}

TEST(LiveKeyboard, SplitPointAndNoteOnStatusForms) {
    SamplerEngine engine("");
    dispatchCommandLine(engine, LiveCfg{}.line());
    // The sounding-note arrays are indexed by the pressed key and hold the note it started, with 0
    // for none. The split key itself belongs to the silent side, so 60 is the first key that
    // plays.
    dispatchCommandLine(engine, "RAW_MIDI|144|59|100");
    dispatchCommandLine(engine, "RAW_MIDI|145|60|100");
    EXPECT_EQ(engine.live.mainSoundingNote[59], 0);
    EXPECT_EQ(engine.live.mainSoundingNote[60], 60);
    EXPECT_EQ(engine.live.layerSoundingNote[60], 60);
    dispatchCommandLine(engine, "RAW_MIDI|144|60|0");  // velocity 0 is a note-off
    EXPECT_EQ(engine.live.mainSoundingNote[60], 0);

    LiveCfg noSplit;
    noSplit.split = 0;
    dispatchCommandLine(engine, noSplit.line());
    dispatchCommandLine(engine, "RAW_MIDI|144|20|100");
    EXPECT_EQ(engine.live.mainSoundingNote[20], 20);
}

TEST(LiveKeyboard, TranspositionOctavesAndClamps) {
    // The note is key + transpose + 12 * octave, held to 12..108. For key 64 with -3 and octaves 1
    // and -1 that is 73 and 49; for key 100 with 24 and octave 4 it is 172, cut to 108. In the
    // last row an oversized transpose must not turn negative: -24 would give 103 instead of 108.
    const struct {
        const char* transpose;
        int mainOctave, layerOctave, key, mainNote, layerNote;
    } cases[] = {
        {"24", 4, 0, 100, 108, 108},
        {"-24", -4, 0, 10, 12, 12},
        {"99", 9, -9, 64, 108, 64 + 24 - 48},  // settings clamped to 24 and +-4
        {"-3", 1, -1, 64, 73, 49},
        {"99999999999", 0, 0, 127, 108, 108},
    };
    SamplerEngine engine("");
    for (const auto& c : cases) {
        LiveCfg cfg;
        // Key 10 lies below the default split of 59 and would otherwise start nothing.
        cfg.split = 0;
        cfg.mainOctave = c.mainOctave;
        cfg.layerOctave = c.layerOctave;
        cfg.transpose = c.transpose;
        dispatchCommandLine(engine, cfg.line());
        dispatchCommandLine(engine, "RAW_MIDI|144|" + std::to_string(c.key) + "|100");
        EXPECT_EQ(engine.live.mainSoundingNote[c.key], c.mainNote) << c.transpose;
        EXPECT_EQ(engine.live.layerSoundingNote[c.key], c.layerNote) << c.transpose;
    }
}

TEST(LiveKeyboard, LiveCfgStoresClampedSettings) {
    SamplerEngine engine("");
    // Each number outside its range goes to the nearest limit, such as 300 to 127 or a volume of 9
    // to 2.5. A switch of 2 counts as on, the voice name keeps its blanks, and the surplus last
    // field is ignored.
    dispatchCommandLine(engine, 
        "LIVE_CFG|1|0|300|-30|7|0|0| Piano |9|-8|2|Pad|-1|3|extra");
    const LiveKeyboardConfig& c = engine.live.config;
    EXPECT_TRUE(c.enabled);
    EXPECT_FALSE(c.splitEnabled);
    EXPECT_EQ(c.splitPoint, 127);
    EXPECT_EQ(c.transpose, -24);
    EXPECT_EQ(c.velocityCurve, 3);
    EXPECT_EQ(c.fixedVelocity, 1);
    EXPECT_FALSE(c.mainEnabled);
    EXPECT_EQ(c.mainVoice.text, " Piano ");
    EXPECT_FLOAT_EQ(c.mainVolume, 2.5f);
    EXPECT_EQ(c.mainOctave, -4);
    EXPECT_TRUE(c.layerEnabled);
    EXPECT_EQ(c.layerVoice.text, "Pad");
    EXPECT_FLOAT_EQ(c.layerVolume, 0.0f);
    EXPECT_EQ(c.layerOctave, 3);
}

// The press records 60 for the main part and 72 for the layer. Recomputing at release with
// transpose 5 would give 65 and 77, leaving the real notes hanging and cutting the voice at 65, so
// the recorded notes must be used.
TEST(LiveKeyboard, NoteOffReleasesWhatThePressStartedAfterATransposeChange) {
    SamplerEngine engine("");
    LiveCfg cfg;
    cfg.layerOctave = 1;
    dispatchCommandLine(engine, cfg.line());
    ActiveSampleVoice& main = addSoundingVoice(engine, 1, 60);
    ActiveSampleVoice& layer = addSoundingVoice(engine, 2, 72);
    ActiveSampleVoice& shifted = addSoundingVoice(engine, 1, 65);
    dispatchCommandLine(engine, "RAW_MIDI|144|60|100");
    cfg.transpose = "5";
    dispatchCommandLine(engine, cfg.line());
    dispatchCommandLine(engine, "RAW_MIDI|128|60|64");
    EXPECT_DOUBLE_EQ(main.durationSec, 1.0);
    EXPECT_DOUBLE_EQ(main.releaseSec, 0.075);
    EXPECT_DOUBLE_EQ(layer.durationSec, 1.0);
    EXPECT_DOUBLE_EQ(shifted.durationSec, 3600.0);
    // The release also clears the records, so a later note-off for this key cannot act on a stale
    // note.
    EXPECT_EQ(engine.live.mainSoundingNote[60], 0);
    EXPECT_EQ(engine.live.layerSoundingNote[60], 0);
}

// Whatever LIVE_CFG does while a key is held, the key's release ends what its press
// started; a second press of a sounding key lets go of the first press's voices.
TEST(LiveKeyboard, EveryPressedNoteEnds) {
    SamplerEngine engine("");
    LiveCfg cfg;
    dispatchCommandLine(engine, cfg.line());
    dispatchCommandLine(engine, "RAW_MIDI|144|60|100");
    // The voice is placed by hand to stand for the one the press started; the release finds it by
    // channel and recorded note.
    ActiveSampleVoice& held = addSoundingVoice(engine, 1, 60);
    cfg.enabled = 0;
    dispatchCommandLine(engine, cfg.line());
    dispatchCommandLine(engine, "RAW_MIDI|128|60|0");
    EXPECT_DOUBLE_EQ(held.durationSec, 1.0) << "released with the keyboard turned off";

    cfg.enabled = 1;
    dispatchCommandLine(engine, cfg.line());
    dispatchCommandLine(engine, "RAW_MIDI|144|62|100");
    ActiveSampleVoice& before = addSoundingVoice(engine, 1, 62);
    cfg.transpose = "3";
    dispatchCommandLine(engine, cfg.line());
    // The record still says 62 when this press arrives, so that note is released before 65 (62 +
    // 3) replaces it. Without that, the final note-off would reach only 65.
    dispatchCommandLine(engine, "RAW_MIDI|144|62|100");  // the note-off in between was lost
    EXPECT_DOUBLE_EQ(before.durationSec, 1.0) << "the earlier press's voice is released";
    ActiveSampleVoice& after = addSoundingVoice(engine, 1, 65);
    dispatchCommandLine(engine, "RAW_MIDI|128|62|0");
    EXPECT_DOUBLE_EQ(after.durationSec, 1.0);
}

// With no recorded press, the note-off falls back to the current settings: key 40 with transpose 2
// means note 42 on both parts. The layer voice at 40 therefore plays on, and the main voice at 42
// ends although key 40 lies below the split.
TEST(LiveKeyboard, NoteOffWithoutPressUsesCurrentTransposition) {
    SamplerEngine engine("");
    LiveCfg cfg;
    cfg.transpose = "2";
    cfg.split = 1;  // the split is not consulted at note-off
    dispatchCommandLine(engine, cfg.line());
    ActiveSampleVoice& low = addSoundingVoice(engine, 1, 42);
    ActiveSampleVoice& untransposed = addSoundingVoice(engine, 2, 40);
    dispatchCommandLine(engine, "RAW_MIDI|128|40|0");
    EXPECT_DOUBLE_EQ(low.durationSec, 1.0);
    EXPECT_DOUBLE_EQ(untransposed.durationSec, 3600.0);
}

TEST(LiveKeyboard, TwoPressesOneReleaseReleasesBoth) {
    SamplerEngine engine("");
    dispatchCommandLine(engine, LiveCfg{}.line());
    dispatchCommandLine(engine, "RAW_MIDI|144|64|100");
    ActiveSampleVoice& first = addSoundingVoice(engine, 1, 64);
    dispatchCommandLine(engine, "RAW_MIDI|144|64|90");
    // Its own elapsed time of 0.5 shows that each voice is cut at its own position, not at a
    // shared one.
    ActiveSampleVoice& second = addSoundingVoice(engine, 1, 64, 0.5);
    ActiveSampleVoice& fading = addSoundingVoice(engine, 1, 64);
    fading.fadeOut = true;
    dispatchCommandLine(engine, "RAW_MIDI|144|64|0");
    EXPECT_DOUBLE_EQ(first.durationSec, 1.0);
    EXPECT_DOUBLE_EQ(second.durationSec, 0.5);
    EXPECT_DOUBLE_EQ(fading.durationSec, 3600.0);
}

// Status 160 is key pressure, 192 is program change and 0 is no status byte. Key 60 lies above the
// split, so misreading any of them as a note-on would leave a record, and as a note-off would cut
// the voice.
TEST(LiveKeyboard, OtherStatusBytesAreIgnored) {
    SamplerEngine engine("");
    dispatchCommandLine(engine, LiveCfg{}.line());
    ActiveSampleVoice& v = addSoundingVoice(engine, 1, 60);
    for (const char* line : {"RAW_MIDI|160|60|100", "RAW_MIDI|192|60|0", "RAW_MIDI|0|60|0"})
        dispatchCommandLine(engine, line);
    EXPECT_DOUBLE_EQ(v.durationSec, 3600.0);
    EXPECT_EQ(engine.live.mainSoundingNote[60], 0);
}

}  // namespace
