// ZONE and SEQ_ZONE: raw samples from the sample cache.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "commands/DispatchCommandLine.h"
#include "PlayableFixture.h"

using namespace veldrun;

namespace {

// ZONE plays a cached sample directly, without a voice lookup. Channel 0 is raised to 1 and
// channel 40 lowered to 16.
TEST(SampleCommands, ZoneStartsTheCachedSampleWithNoteZero) {
    SamplerEngine engine("");
    const SampleRef sample = cacheTestSample(engine, "hit.flac");
    // The sample is cached as "hit.flac", so the folders in front of the name do not take part in
    // the lookup.
    dispatchCommandLine(engine, "ZONE|0|Some/Folder/hit.flac|1|0|0|0|0|0.5|0.25|0.8|0|0");
    const ActiveSampleVoice* v = findVoice(engine, 1);
    ASSERT_NE(v, nullptr);
    // Compares pointers: the voice shares the cached buffer and does not hold a copy of the audio.
    EXPECT_EQ(v->sample, sample);
    EXPECT_EQ(v->note, 0);
    // At centre pan both sides get the full gain of 0.8, since pan just lowers the opposite side.
    EXPECT_FLOAT_EQ(v->gainLeft, 0.8f);
    EXPECT_FLOAT_EQ(v->gainRight, 0.8f);

    dispatchCommandLine(engine, "ZONE|40|hit.flac|1|0|0|0|0|0.5|0.25|0.8|0|0");
    EXPECT_NE(findVoice(engine, 16), nullptr);

    // A positive note never releases a raw zone; the channel form fades it.
    dispatchCommandLine(engine, "NOTE_OFF|1|60");
    EXPECT_DOUBLE_EQ(findVoice(engine, 1)->durationSec, v->durationSec);
    EXPECT_FALSE(v->fadeOut);
    dispatchCommandLine(engine, "NOTE_OFF|1");
    // v points into the engine's voice array, so it shows the change made by the command after it
    // was fetched.
    EXPECT_TRUE(v->fadeOut);
}

// A sample that is not found and a gain of 0 both start no voice. NaN reads as 0 and is refused
// for the same reason.
TEST(SampleCommands, ZoneRefusals) {
    SamplerEngine engine("");
    cacheTestSample(engine, "hit.flac");
    for (const char* line : {
             "ZONE|3|missing.flac|1|0|0|0|0|0.5|0.25|0.8|0|0",
             "ZONE|3|hit.flac|1|0|0|0|0|0.5|0.25|0|0|0",       // gain 0
             "ZONE|3|hit.flac|1|0|0|0|0|0.5|0.25|nan|0|0",
         })
        dispatchCommandLine(engine, line);
    EXPECT_EQ(activeVoiceCount(engine), 0);
}

// Just the tick and the channel are corrected when a step is stored: tick -5 becomes 0, channel 0
// becomes 1 and 99 becomes 16. Ratio, sample range, times, gain and pan are kept as sent, so a
// stored step may hold values outside the playable range.
TEST(SampleCommands, SeqZoneStoresItsFieldsUnclamped) {
    SamplerEngine engine("");
    const SampleRef sample = cacheTestSample(engine, "kick.flac");
    dispatchCommandLine(engine, "SEQ_CLEAR|1920|120|480");
    dispatchCommandLine(engine, 
        "SEQ_ZONE|-5|0|kick.flac|1.5|10|900|100|800|0.4|0.3|0.9|-0.5|7");
    // Unreadable or huge numbers still give a step. NaN reads 0, and the start of 99999999999 does
    // not fit an int and stops at 2147483647 instead of wrapping.
    dispatchCommandLine(engine, "SEQ_ZONE|-inf|99|kick.flac|nan|99999999999|0|0|0|nan|0|-1e999|0|0");
    ASSERT_EQ(engine.pattern.build.pendingEvents.size(), 2u);
    const PatternStep& e = engine.pattern.build.pendingEvents[0];
    EXPECT_EQ(e.tick, 0.0);
    EXPECT_EQ(e.start.channel, 1);
    EXPECT_EQ(e.sample, sample);
    EXPECT_DOUBLE_EQ(e.start.pitchRatio, 1.5);
    EXPECT_EQ(e.start.sampleStart, 10);
    EXPECT_EQ(e.start.sampleEnd, 900);
    EXPECT_EQ(e.start.loopStart, 100);
    EXPECT_EQ(e.start.loopEnd, 800);
    EXPECT_DOUBLE_EQ(e.start.durationSec, 0.4);
    EXPECT_DOUBLE_EQ(e.start.releaseSec, 0.3);
    EXPECT_FLOAT_EQ(e.start.gain, 0.9f);
    EXPECT_FLOAT_EQ(e.start.pan, -0.5f);
    EXPECT_EQ(e.start.exclusiveGroup, 7);
    EXPECT_EQ(e.start.note, 0);
    const PatternStep& odd = engine.pattern.build.pendingEvents[1];
    EXPECT_EQ(odd.tick, 0.0);
    EXPECT_EQ(odd.start.channel, 16);
    EXPECT_EQ(odd.start.pitchRatio, 0.0);
    EXPECT_EQ(odd.start.sampleStart, 2147483647);
    EXPECT_EQ(odd.start.durationSec, 0.0);
    // -1e999 is beyond the range of double, yet the stored gain is the lowest finite float, not an
    // infinity.
    EXPECT_EQ(odd.start.gain, -FLT_MAX);
}

// An infinity meets the clamp that finite values meet; NaN still reads 0.
TEST(SampleCommands, InfinitiesMeetTheClamps) {
    const struct {
        const char* line;
        double step, durationSec, releaseSec;
        float gainLeft, gainRight;
    } cases[] = {
        // channel|sample|ratio|start|end|loopStart|loopEnd|duration|release|gain|pan|group
        {"ZONE|3|hit.flac|inf|0|0|0|0|0.5|0.25|0.5|0|0", 8.0, 0.5, 0.25, 0.5f, 0.5f},
        {"ZONE|3|hit.flac|1|0|0|0|0|inf|inf|0.5|0|0", 1.0, HUGE_VAL, 2.5, 0.5f, 0.5f},
        {"ZONE|3|hit.flac|1|0|0|0|0|0.5|0.25|inf|-inf|0", 1.0, 0.5, 0.25, 1.0e6f, 0.0f},
        {"ZONE|3|hit.flac|1|0|0|0|0|0.5|0.25|0.5|inf|0", 1.0, 0.5, 0.25, 0.0f, 0.5f},
    };
    for (const auto& c : cases) {
        // A fresh engine per row, because findVoice returns the first active voice on channel 3
        // and could return one from an earlier row.
        SamplerEngine engine("");
        cacheTestSample(engine, "hit.flac");
        dispatchCommandLine(engine, c.line);
        const ActiveSampleVoice* v = findVoice(engine, 3);
        ASSERT_NE(v, nullptr) << c.line;
        EXPECT_DOUBLE_EQ(v->step, c.step) << c.line;
        // EXPECT_EQ and not EXPECT_DOUBLE_EQ, which would accept the largest finite double as
        // equal to infinity.
        EXPECT_EQ(v->durationSec, c.durationSec) << c.line;
        EXPECT_DOUBLE_EQ(v->releaseSec, c.releaseSec) << c.line;
        EXPECT_FLOAT_EQ(v->gainLeft, c.gainLeft) << c.line;
        EXPECT_FLOAT_EQ(v->gainRight, c.gainRight) << c.line;
    }
}

}  // namespace
