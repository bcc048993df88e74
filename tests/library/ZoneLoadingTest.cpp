// Voice zones: manifest zone parsing, the technical transpose and the forgiving lookup.
#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>

#include "library/ManifestLoad.h"
#include "library/ZoneParsing.h"
#include "support/ManifestFolder.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

struct KeyRange {
    int32_t root, low, high;
    bool operator==(const KeyRange&) const = default;
};

std::vector<KeyRange> keyRanges(const std::vector<SampleZone>& zones) {
    std::vector<KeyRange> out;
    for (const SampleZone& z : zones) out.push_back({z.rootKey, z.keyLow, z.keyHigh});
    return out;
}

SampleZone zoneWithKeys(int32_t root, int32_t low, int32_t high) {
    SampleZone zone;
    zone.sample = "s.flac";
    zone.rootKey = root;
    zone.keyLow = low;
    zone.keyHigh = high;
    return zone;
}

TEST(ZoneParsing, ReadsEveryMemberOfAZone) {
    const auto zones = parseManifestZones(R"({"name": "X", "zones": [
      {"sample": "Samples/ep_c4.flac", "rootKey": 60.9, "keyLow": 55, "keyHigh": 66,
       "velocityLow": 91, "velocityHigh": 127, "gainDb": -3.5, "tuningSemitones": 0.25,
       "pan": -0.5, "sampleStart": 10, "sampleEnd": 88200, "keyTracking": 0.5,
       "exclusiveGroup": 2, "loop": {"start": 1000, "end": 45100},
       "envelope": {"attack": 0.001, "release": 0.5}}]})");
    ASSERT_EQ(zones.size(), 1u);
    const SampleZone& z = zones[0];
    EXPECT_EQ(z.sample, "Samples/ep_c4.flac");
    EXPECT_EQ(keyRanges(zones), (std::vector<KeyRange>{{60, 55, 66}}));
    EXPECT_EQ(z.velocityLow, 91);
    EXPECT_EQ(z.velocityHigh, 127);
    EXPECT_FLOAT_EQ(z.gainDb, -3.5f);
    EXPECT_FLOAT_EQ(z.tuningSemitones, 0.25f);
    EXPECT_FLOAT_EQ(z.pan, -0.5f);
    EXPECT_EQ(z.sampleStart, 10);
    EXPECT_EQ(z.sampleEnd, 88200);
    EXPECT_FLOAT_EQ(z.keyTracking, 0.5f);
    EXPECT_EQ(z.exclusiveGroup, 2);
    EXPECT_EQ(z.loopStart, 1000);
    EXPECT_EQ(z.loopEnd, 45100);
    EXPECT_FLOAT_EQ(z.release, 0.5f);
}

TEST(ZoneParsing, NestedObjectsBelongOnlyToTheirOwnZone) {
    const auto zones = parseManifestZones(R"({"zones": [
      {"sample": "a", "envelope": {"release": 0.005}},
      {"sample": "b", "keyLow": 1},
      {"sample": "c", "loop": {"start": 5, "end": 9}, "envelope": {"release": 1.5}},
      {"keyLow": 3},
      {"sample": "", "keyLow": 4}]}
      {"sample": "after", "loop": 7}
      {"sample": "cut", "keyLow": 9)");
    ASSERT_EQ(zones.size(), 4u);
    EXPECT_FLOAT_EQ(zones[0].release, 0.32f);  // 5 ms is too short; the default stays
    EXPECT_EQ(zones[1].loopStart, 0);          // the next zone's loop is not this one's
    EXPECT_EQ(zones[1].loopEnd, 0);
    EXPECT_FLOAT_EQ(zones[1].release, 0.32f);
    EXPECT_EQ(zones[2].loopStart, 5);
    EXPECT_EQ(zones[2].loopEnd, 9);
    EXPECT_FLOAT_EQ(zones[2].release, 1.5f);
    // Objects after the array are zones too; an unbalanced one ends the walk.
    EXPECT_EQ(zones[3].sample, "after");
    EXPECT_EQ(zones[3].loopEnd, 0);
}

TEST(ZoneParsing, TextWithoutZonesGivesNoZones) {
    EXPECT_TRUE(parseManifestZones(R"({"name": "x", "sample": "a"})").empty());
    EXPECT_TRUE(parseManifestZones(R"({"zones": [])").empty());
    EXPECT_TRUE(parseManifestZones(R"({"zones": [{"sample": "a")").empty());
}

// Integers and unclamped members that do not fit read as their defaults; gain, tuning and
// pan, clamped where a note is resolved, saturate instead so the clamp decides.
TEST(ZoneParsing, NumbersThatDoNotFitReadAsDefaultsOrSaturate) {
    const auto zones = parseManifestZones(R"({"zones": [{"sample": "a",
      "rootKey": 1e12, "keyLow": -3e9, "keyHigh": inf, "velocityLow": nan,
      "gainDb": 1e39, "tuningSemitones": -inf, "pan": nan, "keyTracking": 1e300,
      "sampleEnd": 2147483647.9, "sampleStart": -2147483648,
      "loop": {"start": -1e10, "end": nan}, "envelope": {"release": inf}}]})");
    ASSERT_EQ(zones.size(), 1u);
    const SampleZone& z = zones[0];
    EXPECT_EQ(keyRanges(zones), (std::vector<KeyRange>{{60, 0, 127}}));
    EXPECT_EQ(z.velocityLow, 1);
    EXPECT_EQ(z.gainDb, FLT_MAX);
    EXPECT_EQ(z.tuningSemitones, -FLT_MAX);
    EXPECT_EQ(z.pan, 0.0f);
    EXPECT_EQ(z.keyTracking, 1.0f);
    EXPECT_EQ(z.sampleEnd, 2147483647);
    EXPECT_EQ(z.sampleStart, -2147483647 - 1);
    EXPECT_EQ(z.loopStart, 0);
    EXPECT_EQ(z.loopEnd, 0);
    EXPECT_FLOAT_EQ(z.release, 0.32f);
}

TEST(TechnicalTranspose, ShiftsKeysDownAndStretchesTheOuterZones) {
    std::vector<SampleZone> one{zoneWithKeys(40, 28, 52)};
    applyTechnicalTranspose(one, 24);
    EXPECT_EQ(keyRanges(one), (std::vector<KeyRange>{{16, 0, 127}}));

    std::vector<SampleZone> three{zoneWithKeys(34, 28, 40), zoneWithKeys(46, 41, 52),
                                    zoneWithKeys(58, 53, 64)};
    applyTechnicalTranspose(three, 12);
    EXPECT_EQ(keyRanges(three),
              (std::vector<KeyRange>{{22, 0, 28}, {34, 29, 40}, {46, 41, 127}}));

    // Inner keys clamp at 0..127, and a high key never falls below its zone's low key.
    std::vector<SampleZone> extreme{zoneWithKeys(5, 0, 127), zoneWithKeys(2147483647, 10, 20),
                                      zoneWithKeys(-2147483647 - 1, 30, 5)};
    applyTechnicalTranspose(extreme, -2147483647 - 1);
    EXPECT_EQ(keyRanges(extreme),
              (std::vector<KeyRange>{{127, 0, 127}, {127, 127, 127}, {0, 127, 127}}));
}

TEST(TechnicalTranspose, ComesFromTheBankIndexElseFromABassCategory) {
    const std::map<std::string, int32_t> listed{{"/b/Listed.json", 0}, {"/b/Up.json", -5}};
    const std::string bass = R"({"category": "Bass", "name": "Finger"})";
    EXPECT_EQ(technicalTransposeFor(bass, "/b/Other.json", listed), 24);
    EXPECT_EQ(technicalTransposeFor(bass, "/b/Listed.json", listed), 0);
    EXPECT_EQ(technicalTransposeFor(bass, "/b/Up.json", listed), -5);
    EXPECT_EQ(technicalTransposeFor(R"({"category": "Synth", "name": "SubBASS"})", "/x", {}), 24);
    EXPECT_EQ(technicalTransposeFor(R"({"category": "Bass", "name": "Lead Bass"})", "/x", {}), 0);
    EXPECT_EQ(technicalTransposeFor(R"({"category": "Piano", "name": "Grand"})", "/x", {}), 0);
}

// A folder of small manifests, each with one zone whose sample names the file, its index, and
// the SoundFont presets and zone cache the lookups use.
struct ZoneLookupFixture : ::testing::Test {
    TempDir dir;
    ManifestFolderIndex index;
    ZoneListMap presets;
    ZoneListMap cache;

    void SetUp() override {
        for (const char* name : {"Slap Bass", "Acoustic Piano", "Rock Drums", "Choir"})
            dir.writeText(std::string("Instruments/") + name + ".json",
                          std::string(R"({"category": "Keys", "zones": [{"sample": ")") + name +
                              R"(", "rootKey": 60}]})");
        dir.writeText("Instruments/Empty.json", R"({"zones": []})");
        index = indexManifestFolder(dir.path());
    }
    const std::vector<SampleZone>* zones(const std::string& voice, bool drum = false,
                                           ManifestLoad* read = nullptr) {
        return loadVoiceZones(voice, drum, index, presets, cache, read);
    }
    // The sample of the first zone found for a voice, "" when there is none.
    std::string served(const std::string& voice, bool drum = false,
                       ManifestLoad* read = nullptr) {
        const auto* found = zones(voice, drum, read);
        return found && !found->empty() ? (*found)[0].sample : "";
    }
};

TEST_F(ZoneLookupFixture, UnknownNamesFallBackToSimilarThenCategoryThenFirst) {
    const std::pair<std::string, std::string> melodic[] = {
        {"Slap Bass", "Slap Bass"},            // exact
        {"slap", "Slap Bass"},                 // contained in a key
        {"Old Choir Ahh", "Choir"},            // contains a key
        {"Harp", "Acoustic Piano"},            // nothing similar: the "piano" default
        {"Fretless Bass X", "Slap Bass"},      // a bass name finds a bass
        {"", "Acoustic Piano"},                // an empty key looks for a default
    };
    for (const auto& [voice, expected] : melodic) EXPECT_EQ(served(voice), expected) << voice;
    EXPECT_EQ(served("Brush Kit", true), "Rock Drums");

    // Without a key holding the category word the first key wins.
    index.manifestPathByKey.erase("acousticpiano");
    EXPECT_EQ(served("Harmonica"), "Choir");  // "choir" is the first key after "acousticpiano"
}

// A list is cached under its manifest's key: a name without a manifest of its own shares
// it, so any number of distinct unknown names adds nothing to the cache.
TEST_F(ZoneLookupFixture, ListsAreCachedUnderTheManifestsKey) {
    ASSERT_EQ(served("Slap"), "Slap Bass");
    EXPECT_TRUE(cache.count("slapbass"));
    EXPECT_FALSE(cache.count("slap"));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(served("Harp " + std::to_string(i)), "Acoustic Piano");
    EXPECT_EQ(cache.size(), 2u);
    const auto* empty = zones("Empty", false);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->empty());
    // Cached lists are served without the files.
    std::filesystem::remove_all(dir.file("Instruments"));
    EXPECT_EQ(served("Slap"), "Slap Bass");
    EXPECT_NE(zones("Empty", false), nullptr);
    // A manifest that cannot be read gives none and is not cached.
    EXPECT_EQ(zones("Choir", false), nullptr);
    EXPECT_FALSE(cache.count("choir"));
}

TEST_F(ZoneLookupFixture, AnEmptyIndexFindsNothing) {
    index = indexManifestFolder("");
    EXPECT_EQ(zones("Slap Bass", false), nullptr);
}

TEST_F(ZoneLookupFixture, SaysWhichManifestAFallbackReadAndWhyAReadFailed) {
    ManifestLoad read;
    served("Slap Bass", false, &read);
    EXPECT_EQ(manifestFallbackMessage(read), "");
    served("Harp", false, &read);
    const std::string fallback = manifestFallbackMessage(read);
    EXPECT_NE(fallback.find("Acoustic Piano.json"), std::string::npos) << fallback;
    std::filesystem::remove(dir.file("Instruments/Choir.json"));
    served("Choir", false, &read);
    EXPECT_FALSE(read.read);
    EXPECT_FALSE(read.reason.empty());
    EXPECT_NE(read.choice.path.find("Choir.json"), std::string::npos) << read.choice.path;
}

TEST_F(ZoneLookupFixture, SoundFontReferencesTryPresetKeysInOrder) {
    auto named = [](const char* sample) {
        std::vector<SampleZone> list{zoneWithKeys(60, 0, 127)};
        list[0].sample = sample;
        return list;
    };
    presets = {{"sf2_0_5", named("bank0 preset5")},  {"sf2_0_0", named("bank0 preset0")},
               {"sf2_3_5", {}},                      {"sf2_mel_grandpiano", named("by name")},
               {"sf2_128_0", named("drum default")}, {"sf2_drum_jazzkit", named("jazz kit")},
               {"sf2_128_16", named("power kit")}};
    const std::pair<std::string, std::string> cases[] = {
        {"SF2:0:5:Grand Piano", "bank0 preset5"},
        {"sf2:3:5:Grand Piano", "bank0 preset5"},   // empty list skipped, then "sf2_0_5"
        {"SF2:120:5:x", "bank0 preset5"},           // banks 112..125 read as bank 0
        {"SF2:7:9:Grand Piano", "by name"},
        {"SF2:Grand Piano", "bank0 preset0"},       // no fields: bank 0 preset 0
        {"SF2: +7:-9:Grand Piano", "by name"},
        {"SF2:128:16:Jazz Kit", "power kit"},
        {"SF2:128:3:Jazz Kit", "jazz kit"},
        {"SF2:999:3:Rock Kit", "drum default"},
        // Not a reference, or no preset found: the manifests are searched by name.
        {"Sf2:0:5", "Acoustic Piano"},
        {"SF2:7:9:Slap Bass", "Slap Bass"},
    };
    for (const auto& [voice, expected] : cases) EXPECT_EQ(served(voice), expected) << voice;
    EXPECT_TRUE(cache.count("slapbass"));
    EXPECT_FALSE(cache.count("grandpiano"));
}

}  // namespace
