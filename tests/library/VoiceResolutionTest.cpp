// One note of a voice to an event: zone choice, gate and release, pitch, gain and pan.
#include <gtest/gtest.h>

#include <cmath>

#include "library/VoiceResolution.h"

using namespace veldrun;

namespace {

// The root key is the middle of the range, rounded down for these keys: 36 to 47 gives 41. Without
// velocity arguments the zone takes every velocity from 1 to 127.
SampleZone zone(const char* sample, int32_t low, int32_t high, int32_t velLow = 1,
                  int32_t velHigh = 127) {
    SampleZone z;
    z.sample = sample;
    z.keyLow = low;
    z.keyHigh = high;
    z.velocityLow = velLow;
    z.velocityHigh = velHigh;
    z.rootKey = (low + high) / 2;
    return z;
}

// Duration, gain and pan offset keep the defaults of the request. Tests that depend on them set
// them afterwards.
VoiceNoteRequest request(int channel, int note, int velocity, bool drum = false,
                         int drumOffset = 0) {
    VoiceNoteRequest r;
    r.channel = channel;
    r.note = note;
    r.velocity = velocity;
    r.drum = drum;
    r.drumOffset = drumOffset;
    return r;
}

// On channels 1 and 2 the velocity is held to 55..107 and raised by 20 before the layers are
// compared. On channel 1, 30 becomes 75 and lands in "mid"; on channel 2, 120 becomes 127 and
// reaches "top". Channels 3 and 16 use the velocity as it comes, so 30 stays in "soft".
TEST(VoiceResolution, LiveChannelsRemapVelocityBeforeChoosingALayer) {
    const std::vector<SampleZone> layers{zone("soft", 0, 127, 1, 40), zone("mid", 0, 127, 41, 90),
                                           zone("loud", 0, 127, 91, 126),
                                           zone("top", 0, 127, 127, 127)};
    struct Case {
        int channel, velocity, expected;
    } cases[] = {{1, 30, 1}, {2, 120, 3}, {1, 70, 1}, {1, 90, 2}, {3, 30, 0}, {3, 120, 2}, {16, 127, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(chooseZoneIndex(layers, request(c.channel, 60, c.velocity)), c.expected)
            << "channel " << c.channel << " velocity " << c.velocity;
}

// The choice has three steps: a zone holding key and velocity, then one holding the key alone,
// then the nearest range. Drums stop before the last step, since a stretched zone would play some
// other instrument of the kit.
TEST(VoiceResolution, ZoneChoiceFallsBackToKeyThenNearestRange) {
    const std::vector<SampleZone> zones{zone("low", 36, 47, 1, 60), zone("mid", 48, 59),
                                          zone("high", 72, 84), zone("far", 20000, 30000)};
    struct Case {
        int note;
        bool drum;
        int expected;
    } cases[] = {
        {40, false, 0},   // key and velocity 100 do not match: key alone
        {50, false, 1},
        {100, false, 2},  // above every zone: the nearest end
        {65, false, 1},   // 6 from 59 and 7 from 72
        {30, false, 0},
        {100, true, -1},  // drums never stretch a zone
    };
    // Channel 3 is not remapped, so the velocity compared is the 100 given here, above the 60
    // where "low" ends.
    for (const Case& c : cases)
        EXPECT_EQ(chooseZoneIndex(zones, request(3, c.note, 100, c.drum)), c.expected) << c.note;

    // Equal distances: the earlier zone wins; 9999 or more never does.
    const std::vector<SampleZone> tie{zone("a", 50, 54), zone("b", 66, 70)};
    // Note 60 is 6 away from both 54 and 66.
    EXPECT_EQ(chooseZoneIndex(tie, request(3, 60, 100)), 0);
    const std::vector<SampleZone> unreachable{zone("x", 20000, 30000)};
    // The distance is 20000 - 60 = 19940, past the limit, so no zone is chosen even though it is
    // the only one.
    EXPECT_EQ(chooseZoneIndex(unreachable, request(3, 60, 100)), -1);
    EXPECT_EQ(chooseZoneIndex({}, request(3, 60, 100)), -1);
}

// A SoundFont note sounds every zone that holds its key and velocity; a manifest note one.
TEST(VoiceResolution, SoundFontNotesChooseEveryMatchingZone) {
    // The zone is taken by value, so the helper returns a marked copy.
    auto sf = [](SampleZone z) {
        z.soundFont = true;
        return z;
    };
    // A left/right pair over the keyboard, a velocity crossfade at 60..80 above key 72, a
    // zone of the low keys only.
    const std::vector<SampleZone> font{
        sf(zone("left", 0, 71)),          sf(zone("right", 0, 71)),
        sf(zone("soft", 72, 127, 1, 80)), sf(zone("loud", 72, 127, 60, 127)),
        sf(zone("low", 0, 35)),
    };
    // The manifest list has the same zones in the same order. The soundFont flag is the only
    // difference, so it alone decides between one zone and several.
    std::vector<SampleZone> manifest = font;
    for (SampleZone& z : manifest) z.soundFont = false;
    struct Case {
        int channel, note, velocity;
        bool soundFont;
        std::vector<int> expected;
    } cases[] = {
        {3, 60, 100, true, {0, 1}},
        {3, 30, 100, true, {0, 1, 4}},
        {3, 80, 50, true, {2}},
        {3, 80, 70, true, {2, 3}},
        {3, 80, 100, true, {3}},
        {1, 80, 30, true, {2, 3}},  // live velocities 55..107 are raised by 20: 75
        {3, 60, 100, false, {0}},
        {3, 80, 70, false, {2}},
    };
    for (const Case& c : cases) {
        // Only the first count entries belong to the current note, so the comparison below stops
        // there.
        ZoneIndices chosen{};
        const int count =
            chooseZoneIndices(c.soundFont ? font : manifest, request(c.channel, c.note, c.velocity),
                              chosen);
        EXPECT_EQ(std::vector<int>(chosen.begin(), chosen.begin() + count), c.expected)
            << "note " << c.note << " velocity " << c.velocity << (c.soundFont ? " font" : "");
    }

    // Held by no zone: the nearest zone sounds with the zones of the same ranges (its stereo
    // partner); drums sound nothing.
    const std::vector<SampleZone> pair{sf(zone("l", 48, 72)), sf(zone("r", 48, 72)),
                                         sf(zone("l2", 73, 90, 1, 60)),
                                         sf(zone("r2", 73, 90, 1, 60))};
    ZoneIndices chosen{};
    // Note 30 lies 18 below both zones of the first pair. Zone 0 wins as the earlier one, and zone
    // 1 joins it because its key and velocity ranges are the same.
    ASSERT_EQ(chooseZoneIndices(pair, request(3, 30, 100), chosen), 2);
    EXPECT_EQ(chosen[0], 0);
    EXPECT_EQ(chosen[1], 1);
    // Here the key is inside 73..90 and only the velocity fails, so the fallback by key finds zone
    // 2 and its partner follows.
    ASSERT_EQ(chooseZoneIndices(pair, request(3, 80, 100), chosen), 2);  // velocity above both
    EXPECT_EQ(chosen[0], 2);
    EXPECT_EQ(chosen[1], 3);
    EXPECT_EQ(chooseZoneIndices(pair, request(10, 30, 100, true), chosen), 0);

    // At most kMaxZonesPerNote zones, the first ones in zone order.
    const std::vector<SampleZone> many(veldrun::kMaxZonesPerNote + 3, sf(zone("z", 0, 127)));
    // All the zones match, three more than a note may use. The surplus is cut from the end of the
    // list.
    EXPECT_EQ(chooseZoneIndices(many, request(3, 60, 100), chosen), veldrun::kMaxZonesPerNote);
    EXPECT_EQ(chosen[veldrun::kMaxZonesPerNote - 1], veldrun::kMaxZonesPerNote - 1);
}

TEST(VoiceResolution, DrumOffsetMovesTheKeyButNotTheReportedNote) {
    const std::vector<SampleZone> kit{zone("kick", 24, 24), zone("snare", 48, 48)};
    // The offset is added before the lookup: 36 + 12 = 48 finds the snare, and 36 - 12 = 24 in the
    // next line the kick.
    EXPECT_EQ(chooseZoneIndex(kit, request(10, 36, 100, true, 12)), 1);
    EXPECT_EQ(chooseZoneIndex(kit, request(10, 36, 100, true, -12)), 0);
    // Offsets far beyond the int32 range of the note do not wrap around.
    EXPECT_EQ(chooseZoneIndex(kit, request(10, 2147483647, 100, true, 2147483647)), -1);

    // The names are in normalized form, so "Standard Kit" is found as "standardkit".
    const std::map<std::string, int32_t> offsets{{"standardkit", 12}, {"sf2kit", 7}};
    const auto offset = [&](const char* name, bool drum, int32_t noteOffset) {
        return drumOffsetFor(readVoiceName(name), drum, noteOffset, offsets);
    };
    EXPECT_EQ(offset("Standard Kit", true, 0), 12);
    // A nonzero offset of the note replaces the listed one. Adding the two would give 0 here.
    EXPECT_EQ(offset("Standard Kit", true, -12), -12);
    // The listed offset applies to drum use only; the same name played melodically gets none.
    EXPECT_EQ(offset("Standard Kit", false, 0), 0);
    // A SoundFont reference in either spelling takes none.
    EXPECT_EQ(offset("SF2:Kit", true, 0), 0);
    EXPECT_EQ(offset("sf2:Kit", true, 0), 0);
    EXPECT_EQ(offset("Sf2:Kit", true, 0), 7);  // any other spelling is a manifest name

    // The zone was found at key 48, but the event reports the 36 that was asked for.
    EXPECT_EQ(voiceStartFromZone(kit[1], request(10, 36, 100, true, 12)).note, 36);
}

// Below one second the gate is at most 0.26 s and the release fixed: 0.06 on channels 1 and 2,
// 0.12 on channel 5. Longer melodic notes keep gate and loop. On channel 1 their release is 0.3 of
// the zone's, held to 0.035..0.075, so 0.32 gives 0.096 and ends at 0.075. On the other channels
// shown, it stays within 0.18..1.2. The long drum hits get a 3.2 s gate and no loop.
TEST(VoiceResolution, GateAndReleaseFollowDurationChannelAndDrumUse) {
    struct Case {
        int channel;
        double duration;
        bool drum;
        float zoneRelease;
        double gate, release;
        bool keepsLoop;
    } cases[] = {
        {5, 0.1, false, 0.32f, 0.1, 0.12, false},
        {5, 0.5, false, 0.32f, 0.26, 0.12, false},
        {1, 0.5, false, 0.32f, 0.26, 0.06, false},
        {2, 0.999, true, 0.32f, 0.26, 0.06, false},
        {1, 3600, false, 0.32f, 3600, 0.075, true},  // 0.096 capped
        {1, 3600, false, 0.1f, 3600, 0.035, true},   // 0.03 raised
        {2, 2.0, false, 0.2f, 2.0, 0.06, true},
        {1, 2.0, true, 0.2f, 3.2, 0.06, false},
        {10, 2.0, true, 2.0f, 3.2, 0.25, false},
        {10, 2.0, false, 2.0f, 2.0, 1.2, true},
        {7, 1.0, false, 0.05f, 1.0, 0.18, true},
    };
    for (const Case& c : cases) {
        // A fresh zone for each row, so that only the release and the request differ between rows.
        SampleZone z = zone("s", 0, 127);
        z.release = c.zoneRelease;
        z.sampleStart = 3;
        z.sampleEnd = 900;
        z.loopStart = 100;
        z.loopEnd = 800;
        VoiceNoteRequest r = request(c.channel, 60, 100, c.drum);
        r.durationSec = c.duration;
        const VoiceStart event = voiceStartFromZone(z, r);
        const std::string label = "channel " + std::to_string(c.channel) + " duration " +
                                  std::to_string(c.duration) + (c.drum ? " drum" : "");
        EXPECT_NEAR(event.durationSec, c.gate, 1e-9) << label;
        // The tolerance is wider than for the gate because the release starts from a float in the
        // zone.
        EXPECT_NEAR(event.releaseSec, c.release, 1e-6) << label;
        EXPECT_EQ(event.loopStart, c.keepsLoop ? 100 : 0) << label;
        // Both loop ends go to 0 together, the value that stands for a zone without a loop. The
        // sample bounds below pass through in either case.
        EXPECT_EQ(event.loopEnd, c.keepsLoop ? 800 : 0) << label;
        EXPECT_EQ(event.sampleStart, 3) << label;
        EXPECT_EQ(event.sampleEnd, 900) << label;
        EXPECT_EQ(event.channel, c.channel) << label;
    }
}

// The pitch step is the distance from the root key times keyTracking, plus the tuning. Note 48
// with half tracking gives -12 * 0.5 + 0.5 = -5.5 semitones. Note 100 would give 40.5, which a
// manifest zone cuts to 24, a ratio of 4.
TEST(VoiceResolution, PitchGainAndPanAreBounded) {
    SampleZone z = zone("s", 48, 72);
    z.rootKey = 60;
    z.tuningSemitones = 0.5f;
    z.gainDb = 6.0f;
    z.pan = 0.8f;
    z.exclusiveGroup = 3;
    struct Case {
        int note;
        bool drum;
        float keyTracking;
        bool soundFont;
        double ratio;
    } cases[] = {
        {72, false, 1.0f, false, std::pow(2.0, 12.5 / 12)},
        {48, false, 0.5f, false, std::pow(2.0, -5.5 / 12)},
        {100, false, 1.0f, false, 4.0},  // manifests: two octaves each way at most
        {10, false, 1.0f, false, 0.25},
        {72, true, 1.0f, false, std::pow(2.0, 0.5 / 12)},  // drums ignore the key
        // A SoundFont zone plays the pitch its key asks.
        {100, false, 1.0f, true, std::pow(2.0, 40.5 / 12)},
        {10, false, 1.0f, true, std::pow(2.0, -49.5 / 12)},
    };
    for (const Case& c : cases) {
        z.keyTracking = c.keyTracking;
        z.soundFont = c.soundFont;
        VoiceNoteRequest r = request(3, c.note, 100, c.drum);
        r.gain = 1.0f;
        r.panOffset = 0.5f;
        const VoiceStart event = voiceStartFromZone(z, r);
        // Dividing by the expected ratio makes the tolerance relative, which suits values from
        // about 0.057 to 10.4.
        EXPECT_NEAR(event.pitchRatio / c.ratio, 1.0, 1e-6) << c.note;
        // The flag goes with the SoundFont zones, whose ratios may leave the 0.25..4 range that
        // holds for manifests.
        EXPECT_EQ(event.wideStepRange, c.soundFont) << c.note;
        EXPECT_FLOAT_EQ(event.gain, 1.3f);  // +6 dB is about 1.995
        // The pans add up to 0.8 + 0.5 = 1.3 and are cut to full right.
        EXPECT_FLOAT_EQ(event.pan, 1.0f);
        EXPECT_EQ(event.exclusiveGroup, 3);
    }
    // The zone still carries the settings of the last row, but tracking and the SoundFont flag
    // affect neither of the two values checked here.
    VoiceNoteRequest quiet = request(3, 60, 100);
    quiet.gain = 0.25f;
    quiet.panOffset = -3.0f;
    const VoiceStart event = voiceStartFromZone(z, quiet);
    // The gain is about 0.25 * 1.995 = 0.499, below the 1.3 limit, so the decibel conversion shows
    // unclamped.
    EXPECT_NEAR(event.gain, 0.25 * std::pow(10.0, 6.0 / 20), 1e-6);
    // 0.8 - 3.0 = -2.2 is cut to full left.
    EXPECT_FLOAT_EQ(event.pan, -1.0f);
}

}  // namespace
