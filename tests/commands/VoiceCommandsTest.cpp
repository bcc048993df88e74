// Commands that play named voices: VOICE, SEQ_ADD and the live keyboard's parts.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "commands/DispatchCommandLine.h"
#include "PlayableFixture.h"

using namespace veldrun;

namespace {

// VOICE finds the zones by name and starts the sample on the clamped channel, here 40 to 16. The 0
// after the note does not silence it; the gain comes from the later 0.5.
TEST(VoiceCommands, VoiceResolvesAndStarts) {
    SamplerEngine engine("");
    addTestVoice(engine, "Grand Piano", "piano.flac");
    dispatchCommandLine(engine, "VOICE|40|Grand Piano|62|0|2|0.5|0.5|0|0");
    const ActiveSampleVoice* v = findVoice(engine, 16);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->note, 62);
    EXPECT_FLOAT_EQ(v->gainLeft, 0.25f);  // pan 0.5 halves the left side
    EXPECT_FLOAT_EQ(v->gainRight, 0.5f);

    dispatchCommandLine(engine, "VOICE|5|Unknown|62|100|2|0.5|0|0|0");
    EXPECT_EQ(findVoice(engine, 5), nullptr);  // no manifest indexed: no fallback either
    // Still the piano alone, so the unknown name did not start a voice on another channel either.
    EXPECT_EQ(activeVoiceCount(engine), 1);
}

// Infinities, in a command or a manifest, meet the clamps finite values meet; NaN still
// reads 0 (commands) or the default (manifests).
TEST(VoiceCommands, InfinitiesMeetTheClamps) {
    const struct {
        const char* line;
        // Written straight into the cached zone, so extreme values reach the voice start without a
        // manifest being read.
        float gainDb, tuningSemitones, zonePan;  // the voice's one zone
        double step, durationSec;
        float gainLeft, gainRight;
    } cases[] = {
        {"VOICE|5|V|60|100|2|inf|0|0|0", 0, 0, 0, 1.0, 2.0, 1.3f, 1.3f},
        {"VOICE|5|V|60|100|2|0.5|inf|0|0", 0, 0, 0, 1.0, 2.0, 0.0f, 0.5f},
        {"VOICE|5|V|60|100|2|0.5|-inf|0|0", 0, 0, 0, 1.0, 2.0, 0.5f, 0.0f},
        {"VOICE|5|V|60|100|inf|0.5|0|0|0", 0, 0, 0, 1.0, HUGE_VAL, 0.5f, 0.5f},
        {"VOICE|5|V|60|100|nan|0.5|nan|0|0", 0, 0, 0, 1.0, 0.015, 0.5f, 0.5f},
        {"VOICE|5|V|60|100|2|0.5|0|0|0", FLT_MAX, 0, 0, 1.0, 2.0, 1.3f, 1.3f},
        {"VOICE|5|V|60|100|2|0.5|0|0|0", 0, FLT_MAX, -FLT_MAX, 4.0, 2.0, 0.5f, 0.0f},
        {"VOICE|5|V|60|100|2|0.5|0|0|0", 0, -FLT_MAX, FLT_MAX, 0.25, 2.0, 0.0f, 0.5f},
    };
    for (const auto& c : cases) {
        SamplerEngine engine("");
        addTestVoice(engine, "V", "v.flac");
        // Must use the same key as addTestVoice. With another key the map would create an empty
        // list, and taking element 0 of it would be undefined.
        SampleZone& zone = engine.library.voiceZoneCache[normalizeKey("V")][0];
        zone.gainDb = c.gainDb;
        zone.tuningSemitones = c.tuningSemitones;
        zone.pan = c.zonePan;
        dispatchCommandLine(engine, c.line);
        const ActiveSampleVoice* v = findVoice(engine, 5);
        ASSERT_NE(v, nullptr) << c.line;
        EXPECT_DOUBLE_EQ(v->step, c.step) << c.line;
        EXPECT_EQ(v->durationSec, c.durationSec) << c.line;
        EXPECT_FLOAT_EQ(v->gainLeft, c.gainLeft) << c.line;
        EXPECT_FLOAT_EQ(v->gainRight, c.gainRight) << c.line;
    }
}

// A step at an infinite tick could not come up in a pattern of finite length, so SEQ_ADD and
// SEQ_ZONE both leave it out. Minus infinity is treated like other negative ticks and becomes 0,
// which is the one step left.
TEST(VoiceCommands, AnInfiniteTickIsNeverReached) {
    SamplerEngine engine("");
    addTestVoice(engine, "Bass", "bass.flac");
    dispatchCommandLine(engine, "SEQ_CLEAR|1920|120|480");
    dispatchCommandLine(engine, "SEQ_ADD|inf|10|Bass|40|100|0.5|0.8|0|0|0");
    dispatchCommandLine(engine, "SEQ_ZONE|inf|11|bass.flac|1|0|0|0|0|0.5|0.25|0.8|0|0");
    dispatchCommandLine(engine, "SEQ_ADD|-inf|10|Bass|40|100|0.5|0.8|0|0|0");
    ASSERT_EQ(engine.pattern.build.pendingEvents.size(), 1u);
    EXPECT_EQ(engine.pattern.build.pendingEvents[0].tick, 0.0);
}

// The last clear command decides where SEQ_ADD and SEQ_ZONE put their steps, and that choice holds
// until the next clear.
TEST(VoiceCommands, StepsGoToTheListBeingBuilt) {
    SamplerEngine engine("");
    addTestVoice(engine, "Bass", "bass.flac");
    dispatchCommandLine(engine, "SEQ_QUEUE_CLEAR|1920|120|480");
    // Tick -3 is raised to 0 and channel 0 to 1, and the step is stored with its note even though
    // the field after the note is 0.
    dispatchCommandLine(engine, "SEQ_ADD|-3|0|Bass|40|0|0.5|0.8|0|0|0");
    dispatchCommandLine(engine, "SEQ_ZONE|480|11|bass.flac|1|0|0|0|0|0.5|0.25|0.8|0|0");
    ASSERT_EQ(engine.pattern.build.queuePendingEvents.size(), 2u);
    EXPECT_TRUE(engine.pattern.build.pendingEvents.empty());
    EXPECT_EQ(engine.pattern.build.queuePendingEvents[0].tick, 0.0);
    EXPECT_EQ(engine.pattern.build.queuePendingEvents[0].start.channel, 1);
    EXPECT_EQ(engine.pattern.build.queuePendingEvents[0].start.note, 40);

    // Switches building back to the pending list. The two queue-pending steps must survive this,
    // as they belong to the other pattern.
    dispatchCommandLine(engine, "SEQ_CLEAR|1920|120|480");
    dispatchCommandLine(engine, "SEQ_ADD|960|10|Bass|40|100|0.5|0.8|0|0|0");
    EXPECT_EQ(engine.pattern.build.pendingEvents.size(), 1u);
    EXPECT_EQ(engine.pattern.build.queuePendingEvents.size(), 2u);
}

// A voice name is at most 256 bytes: a longer one is unknown, even where a list is cached
// under it, and leaves nothing behind.
TEST(VoiceCommands, VoiceNamesOverTheCapAreUnknown) {
    SamplerEngine engine("");
    std::vector<std::string> lines;
    engine.diagnosticSink = [&](const std::string& line) { lines.push_back(line); };
    // One name on each side of the limit. Both are cached below, so the longer one can fail
    // because of its length and not because it is missing.
    const std::string longest(256, 'a'), over(257, 'b');
    addTestVoice(engine, longest, "a.flac");
    addTestVoice(engine, over, "b.flac");
    dispatchCommandLine(engine, "VOICE|3|" + longest + "|60|100|2|0.5|0|0|0");
    dispatchCommandLine(engine, "VOICE|4|" + over + "|60|100|2|0.5|0|0|0");
    dispatchCommandLine(engine, "SEQ_CLEAR|1920|120|480");
    dispatchCommandLine(engine, "SEQ_ADD|0|4|" + over + "|60|100|2|0.5|0|0|0");
    // A name of 1 MiB, to show that the report gives the length and does not repeat the name.
    dispatchCommandLine(engine, "VOICE|5|" + std::string(1 << 20, 'c') + "|60|100|2|0.5|0|0|0");
    // A live part named over the cap stays silent.
    dispatchCommandLine(engine, "LIVE_CFG|1|0|0|0|0|100|1|" + over + "|1|0|0||1|0");
    // 144 is a note-on for key 60. The main live part would sound on channel 1, which is why that
    // channel is checked first.
    dispatchCommandLine(engine, "RAW_MIDI|144|60|100");
    EXPECT_EQ(findVoice(engine, 1), nullptr);
    EXPECT_NE(findVoice(engine, 3), nullptr);
    EXPECT_EQ(findVoice(engine, 4), nullptr);
    EXPECT_EQ(findVoice(engine, 5), nullptr);
    EXPECT_TRUE(engine.pattern.build.pendingEvents.empty());
    // Just the two lists put there by addTestVoice. The refused names have not added entries to
    // the cache.
    EXPECT_EQ(engine.library.voiceZoneCache.size(), 2u);
    // One line for each refusal: two VOICE commands, one SEQ_ADD and the live part, in that order.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "voice name of 1048576 bytes not resolved: longer than 256");
    EXPECT_EQ(lines[3], "live voice name of 257 bytes not used: longer than 256");
}

// Live notes: each part's gain is its velocity gain times its volume.

TEST(VoiceCommands, LivePartsSoundWithTheirVolumes) {
    SamplerEngine engine("");
    addTestVoice(engine, "Main", "main.flac");
    dispatchCommandLine(engine, "LIVE_CFG|1|1|59|0|0|100|1|Main|1|0|1|Main|0.5|1");
    dispatchCommandLine(engine, "RAW_MIDI|144|60|127");
    const ActiveSampleVoice* main = findVoice(engine, 1);
    const ActiveSampleVoice* layer = findVoice(engine, 2);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(main->note, 60);
    EXPECT_EQ(layer->note, 72);
    EXPECT_FLOAT_EQ(main->gainLeft, 1.05f);
    EXPECT_FLOAT_EQ(layer->gainLeft, 0.525f);

    // The note-off names key 60, yet it must also release the layer, which sounds at 72. Release
    // shows as a duration cut to at most 12 ms, with a small allowance for rounding.
    dispatchCommandLine(engine, "RAW_MIDI|128|60|0");
    EXPECT_LE(main->durationSec, 0.012 + 1e-9);
    EXPECT_LE(layer->durationSec, 0.012 + 1e-9);

    // Key 59 is at the split: silent.
    dispatchCommandLine(engine, "RAW_MIDI|144|59|127");
    // The two released voices still count as active because no audio block has been rendered
    // since, so a count of 2 means key 59 added nothing.
    EXPECT_EQ(activeVoiceCount(engine), 2);
}

// Covers three ways to stay silent: the main part switched off, a layer switched on without a
// name, and a main part at volume 0.
TEST(VoiceCommands, LivePartsOffOrUnnamedStaySilent) {
    SamplerEngine engine("");
    addTestVoice(engine, "Main", "main.flac");
    dispatchCommandLine(engine, "LIVE_CFG|1|0|59|0|0|100|0|Main|1|0|1||1|0");
    dispatchCommandLine(engine, "RAW_MIDI|144|60|100");
    EXPECT_EQ(activeVoiceCount(engine), 0);
    EXPECT_EQ(engine.live.mainSoundingNote[60], 60);  // recorded all the same
    dispatchCommandLine(engine, "LIVE_CFG|1|0|59|0|0|100|1|Main|0|0|0|Main|1|0");
    // Uses key 61 so that this note does not meet the entry still recorded for key 60.
    dispatchCommandLine(engine, "RAW_MIDI|144|61|100");
    EXPECT_EQ(activeVoiceCount(engine), 0);  // volume 0: no audible gain, no voice
}

}  // namespace
