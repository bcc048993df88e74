// Flattening SoundFont presets into zones, and the keys they are registered under.
#include <gtest/gtest.h>

#include <functional>

#include "banks/Sf2Presets.h"
#include "support/Sf2Fonts.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

using namespace sf2gen;

// One preset (bank 0, program 0) over instrument 0, whose zones play sample 0 of 100
// points. Each case gives the preset's and the instrument's bags and may edit the sample.
struct ZoneCase {
    const char* name;
    // A first bag without an instrument, or without a sample in the bags below, is the global
    // zone: it supplies defaults for the bags after it.
    std::vector<Sf2ZoneGens> presetBags;
    std::vector<Sf2ZoneGens> instrumentBags;
    std::function<void(Sf2TestSample&)> editSample;
    size_t zoneCount;
    // May be null. It runs after the zone count has matched, so it can index the zones it expects.
    std::function<void(const std::vector<SampleZone>&)> check;
};

const Sf2Gen kInst0 = gen(kInstrument, 0);
const Sf2Gen kSample0 = gen(kSampleId, 0);

// Writes the case's font to a file and loads it through Sf2FontSet, so parsing, flattening and
// registration are tested together. A preset left without zones has no key; that gives an empty
// vector, which the cases with a zone count of 0 expect.
std::vector<SampleZone> flatten(const ZoneCase& c) {
    TempDir dir;
    Sf2TestFont font = simpleFont("Case", 0, 0);
    font.presets[0].bags = c.presetBags;
    font.instruments[0].bags = c.instrumentBags;
    if (c.editSample) c.editSample(font.samples[0]);
    const std::string path = dir.file("case.sf2");
    EXPECT_TRUE(writeBytes(path, sf2FileBytes(font.lists())));
    Sf2FontSet fonts;
    EXPECT_EQ(fonts.add(path), "");
    EXPECT_EQ(fonts.banks.size(), 1u);
    auto it = fonts.presetZones.find("sf2_0_0");
    return it == fonts.presetZones.end() ? std::vector<SampleZone>{} : it->second;
}

class PresetFlattening : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(PresetFlattening, GivesTheExpectedZones) {
    const ZoneCase& c = GetParam();
    const std::vector<SampleZone> zones = flatten(c);
    ASSERT_EQ(zones.size(), c.zoneCount);
    if (c.check) c.check(zones);
}

// The expected values follow from the units: attenuation times -0.04 dB, held to -36..6; pan over
// 500, held to at most 1; scale tuning over 100, held to 0..1.2; coarse tune in semitones plus
// fine tune and pitch correction in cents. So an attenuation of 1000 would give -40 dB and is held
// at -36, two pans of 400 add to 800, or 1.6, and give 1, and tuning of -12, 50 and -10 makes -12
// + 0.5 - 0.1 = -11.6.
std::vector<ZoneCase> zoneCases() {
    return {
        {"Defaults", {{kInst0}}, {{kSample0}},
         [](Sf2TestSample& s) { s.originalPitch = 57; },
         1,
         [](const auto& z) {
             EXPECT_EQ(z[0].sample, "@SF2:0:0");
             EXPECT_EQ(z[0].rootKey, 57);
             EXPECT_EQ(z[0].keyLow, 0);
             EXPECT_EQ(z[0].keyHigh, 127);
             // Velocities start at 1, since a MIDI note-on with velocity 0 means note-off; keys
             // start at 0.
             EXPECT_EQ(z[0].velocityLow, 1);
             EXPECT_EQ(z[0].velocityHigh, 127);
             EXPECT_FLOAT_EQ(z[0].gainDb, 0.0f);
             EXPECT_FLOAT_EQ(z[0].tuningSemitones, 0.0f);
             EXPECT_FLOAT_EQ(z[0].pan, 0.0f);
             EXPECT_EQ(z[0].sampleStart, 0);
             EXPECT_EQ(z[0].sampleEnd, 100);
             EXPECT_EQ(z[0].loopStart, 0);
             // An end of 0 means no loop.
             EXPECT_EQ(z[0].loopEnd, 0);
             EXPECT_FLOAT_EQ(z[0].keyTracking, 1.0f);
             EXPECT_EQ(z[0].exclusiveGroup, 0);
             ASSERT_NE(z[0].soundFontParams, nullptr);
             EXPECT_EQ(z[0].soundFontParams->generators, soundFontDefaultGenerators());
         }},
        {"PresetLocalReplacesPresetGlobal", {{gen(kPan, 100)}, {gen(kPan, 150), kInst0}},
         {{kSample0}}, nullptr, 1, [](const auto& z) { EXPECT_FLOAT_EQ(z[0].pan, 0.3f); }},
        {"PresetValuesAddToTheInstruments",
         {{gen(kInitialAttenuation, 50), gen(kCoarseTune, 1), gen(kFineTune, 10)},
          {gen(kInitialAttenuation, 25), gen(kCoarseTune, 2), kInst0}},
         {{gen(kInitialAttenuation, 25), gen(kFineTune, 7), kSample0}}, nullptr, 1,
         [](const auto& z) {
             // The local preset zone's 25 replaces the global 50 and adds to the instrument's 25,
             // which makes 50, or -2 dB.
             EXPECT_FLOAT_EQ(z[0].gainDb, -0.04f * 50);
             // Coarse tune is the local 2, and the fine tune still comes from the global zone: 10
             // + 7 = 17 cents, so 2.17.
             EXPECT_FLOAT_EQ(z[0].tuningSemitones, 2.17f);
         }},
        {"LaterBagWithoutInstrumentIsIgnored",
         {{kInst0}, {gen(kPan, 500)}, {gen(kPan, -500), kInst0}}, {{kSample0}}, nullptr, 2,
         [](const auto& z) {
             // The bag with pan 500 is neither first nor tied to an instrument, so it adds no zone
             // and sets no default.
             EXPECT_FLOAT_EQ(z[0].pan, 0.0f);
             EXPECT_FLOAT_EQ(z[1].pan, -1.0f);
         }},
        {"InstrumentGlobalIsEveryLocalZonesDefault",
         {{kInst0}},
         {{gen(kPan, 100), range(kKeyRange, 40, 50), gen(kCoarseTune, 2), gen(kFineTune, 30),
           gen(kInitialAttenuation, 150), gen(kSampleModes, 1), gen(kScaleTuning, 50),
           gen(kExclusiveClass, 3), gen(kOverridingRootKey, 70)},
          {kSample0}},
         [](Sf2TestSample& s) { s.loopStart = 10, s.loopEnd = 60; }, 1,
         [](const auto& z) {
             // The local zone names a sample and nothing else, so the generator values below come
             // from the global zone: 100 / 500 = 0.2 here.
             EXPECT_FLOAT_EQ(z[0].pan, 0.2f);
             EXPECT_EQ(z[0].keyLow, 40);
             EXPECT_EQ(z[0].keyHigh, 50);
             EXPECT_EQ(z[0].exclusiveGroup, 3);
             EXPECT_EQ(z[0].rootKey, 70);
             EXPECT_FLOAT_EQ(z[0].tuningSemitones, 2.3f);
             EXPECT_FLOAT_EQ(z[0].gainDb, -6.0f);
             EXPECT_FLOAT_EQ(z[0].keyTracking, 0.5f);
             // The bounds are the sample's own; the sample mode that turns the loop on comes from
             // the global zone.
             EXPECT_EQ(z[0].loopStart, 10);
             EXPECT_EQ(z[0].loopEnd, 60);
         }},
        {"InstrumentLocalReplacesGlobal",
         {{kInst0}}, {{gen(kCoarseTune, 5)}, {gen(kCoarseTune, -1), kSample0}}, nullptr, 1,
         [](const auto& z) { EXPECT_FLOAT_EQ(z[0].tuningSemitones, -1.0f); }},
        {"TuningWithPitchCorrection",
         {{kInst0}}, {{gen(kCoarseTune, -12), gen(kFineTune, 50), kSample0}},
         [](Sf2TestSample& s) { s.pitchCorrection = -10; }, 1,
         [](const auto& z) { EXPECT_FLOAT_EQ(z[0].tuningSemitones, -11.6f); }},
        {"AttenuationLimited", {{kInst0}}, {{gen(kInitialAttenuation, 1000), kSample0}}, nullptr, 1,
         [](const auto& z) { EXPECT_FLOAT_EQ(z[0].gainDb, -36.0f); }},
        {"NegativeAttenuationLimited", {{kInst0}}, {{gen(kInitialAttenuation, -500), kSample0}},
         nullptr, 1, [](const auto& z) { EXPECT_FLOAT_EQ(z[0].gainDb, 6.0f); }},
        {"KeyAndVelocityIntersect",
         {{range(kKeyRange, 30, 80), range(kVelRange, 10, 100), kInst0}},
         {{range(kKeyRange, 50, 127), range(kVelRange, 1, 60), kSample0},
          {range(kKeyRange, 90, 100), kSample0},
          {range(kVelRange, 110, 127), kSample0},
          {range(kKeyRange, 200, 255), kSample0}},
         nullptr, 2,
         [](const auto& z) {
             // Keys 30..80 and 50..127 meet in 50..80, velocities 10..100 and 1..60 in 10..60. The
             // second instrument zone, keys 90..100, and the third, velocities 110..127, miss the
             // preset's ranges and are dropped, so z[1] is the fourth.
             EXPECT_EQ(z[0].keyLow, 50);
             EXPECT_EQ(z[0].keyHigh, 80);
             EXPECT_EQ(z[0].velocityLow, 10);
             EXPECT_EQ(z[0].velocityHigh, 60);
             // Range bytes keep their low 7 bits: 200..255 reads as 72..127.
             EXPECT_EQ(z[1].keyLow, 72);
             EXPECT_EQ(z[1].keyHigh, 80);
         }},
        {"PanLimited", {{gen(kPan, 400), kInst0}}, {{gen(kPan, 400), kSample0}}, nullptr, 1,
         [](const auto& z) { EXPECT_FLOAT_EQ(z[0].pan, 1.0f); }},
        {"LoopOf8PointsIsNoLoop", {{kInst0}}, {{gen(kSampleModes, 1), kSample0}},
         [](Sf2TestSample& s) { s.loopStart = 20, s.loopEnd = 28; }, 1,
         [](const auto& z) { EXPECT_EQ(z[0].loopEnd, 0); }},
        {"LoopOf9PointsLoops", {{kInst0}}, {{gen(kSampleModes, 1), kSample0}},
         [](Sf2TestSample& s) { s.loopStart = 20, s.loopEnd = 29; }, 1,
         [](const auto& z) {
             // 29 - 20 = 9 points, one more than the loop of 8 in the case above, which is not
             // played as a loop.
             EXPECT_EQ(z[0].loopStart, 20);
             EXPECT_EQ(z[0].loopEnd, 29);
         }},
        {"Mode3Loops", {{kInst0}}, {{gen(kSampleModes, 3), kSample0}},
         [](Sf2TestSample& s) { s.loopStart = 0, s.loopEnd = 100; }, 1,
         [](const auto& z) { EXPECT_EQ(z[0].loopEnd, 100); }},
        {"Mode2DoesNotLoop", {{kInst0}}, {{gen(kSampleModes, 2), kSample0}},
         [](Sf2TestSample& s) { s.loopStart = 20, s.loopEnd = 60; }, 1,
         [](const auto& z) { EXPECT_EQ(z[0].loopEnd, 0); }},
        {"LoopPastSampleEndDoesNotLoop", {{kInst0}}, {{gen(kSampleModes, 1), kSample0}},
         [](Sf2TestSample& s) { s.loopStart = 20, s.loopEnd = 101; }, 1,
         [](const auto& z) { EXPECT_EQ(z[0].loopEnd, 0); }},
        {"ScaleTuningZero", {{kInst0}}, {{gen(kScaleTuning, 0), kSample0}}, nullptr, 1,
         [](const auto& z) { EXPECT_FLOAT_EQ(z[0].keyTracking, 0.0f); }},
        {"ScaleTuningLimited", {{kInst0}}, {{gen(kScaleTuning, 150), kSample0}}, nullptr, 1,
         [](const auto& z) { EXPECT_FLOAT_EQ(z[0].keyTracking, 1.2f); }},
        {"NegativeScaleTuning", {{kInst0}}, {{gen(kScaleTuning, -50), kSample0}}, nullptr, 1,
         [](const auto& z) { EXPECT_FLOAT_EQ(z[0].keyTracking, 0.0f); }},
        {"RootKeyOverride", {{kInst0}}, {{gen(kOverridingRootKey, 72), kSample0}}, nullptr, 1,
         [](const auto& z) { EXPECT_EQ(z[0].rootKey, 72); }},
        {"RootKeyOverride200Ignored", {{kInst0}}, {{gen(kOverridingRootKey, 200), kSample0}},
         [](Sf2TestSample& s) { s.originalPitch = 64; }, 1,
         [](const auto& z) { EXPECT_EQ(z[0].rootKey, 64); }},
        {"OriginalPitch255GivesRoot60", {{kInst0}}, {{kSample0}},
         [](Sf2TestSample& s) { s.originalPitch = 255; }, 1,
         [](const auto& z) { EXPECT_EQ(z[0].rootKey, 60); }},
        {"ExclusiveClass", {{kInst0}}, {{gen(kExclusiveClass, 7), kSample0}}, nullptr, 1,
         [](const auto& z) { EXPECT_EQ(z[0].exclusiveGroup, 7); }},
        {"RomSampleSkipped", {{kInst0}}, {{kSample0}},
         [](Sf2TestSample& s) { s.sampleType = 0x8001; }, 0, nullptr},
        {"FourPointSampleSkipped", {{kInst0}}, {{kSample0}},
         [](Sf2TestSample& s) { s.data.resize(4); }, 0, nullptr},
        {"FivePointSampleKept", {{kInst0}}, {{kSample0}},
         [](Sf2TestSample& s) { s.data.resize(5); }, 1,
         [](const auto& z) { EXPECT_EQ(z[0].sampleEnd, 5); }},
        {"SampleIndexOutOfTable", {{kInst0}}, {{gen(kSampleId, 1)}, {gen(kSampleId, 9)}}, nullptr,
         0, nullptr},
        {"TerminalInstrumentUnusable", {{gen(kInstrument, 1)}, {gen(kInstrument, 50)}},
         {{kSample0}}, nullptr, 0, nullptr},
        {"PresetWithoutBags", {}, {{kSample0}}, nullptr, 0, nullptr},
        {"InstrumentWithoutBags", {{kInst0}}, {}, nullptr, 0, nullptr},
        {"UnknownGeneratorsIgnored", {{gen(kReverbSend, 500), kInst0}},
         {{gen(kReverbSend, 500), gen(8, 1000), kSample0}}, nullptr, 1, nullptr},
        {"ZonesInBagOrder", {{kInst0}, {range(kKeyRange, 0, 10), kInst0}},
         {{range(kKeyRange, 0, 60), kSample0}, {range(kKeyRange, 61, 127), kSample0}}, nullptr, 3,
         [](const auto& z) {
             // Zones are ordered by preset bag first and instrument bag second. The first preset
             // bag gives two zones; the second, keys 0..10, meets 0..60 but misses 61..127, so
             // there are three zones and not four.
             EXPECT_EQ(z[0].keyHigh, 60);
             EXPECT_EQ(z[1].keyLow, 61);
             EXPECT_EQ(z[2].keyHigh, 10);
         }},
    };
}

// The case name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Sf2, PresetFlattening, ::testing::ValuesIn(zoneCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Registration across files and banks.
struct RegistrationFixture : ::testing::Test {
    TempDir dir;
    Sf2FontSet fonts;
    // Gives each file its own name. The files load in this order, which sets the bank number in a
    // sample's "@SF2:bank:sample" name.
    int files = 0;
    // The ASSERTs return from parse alone; the calling test goes on with its next line.
    void parse(const Sf2TestFont& font) {
        const std::string path = dir.file(std::to_string(files++) + ".sf2");
        ASSERT_TRUE(writeBytes(path, sf2FileBytes(font.lists())));
        ASSERT_EQ(fonts.add(path), "");
    }
    // Shows which file owns a key through the sample of its first zone. An unregistered key gives
    // an empty string, so a comparison fails without an exception.
    std::string sampleOf(const std::string& key) {
        auto it = fonts.presetZones.find(key);
        return it == fonts.presetZones.end() ? "" : it->second.at(0).sample;
    }
};

TEST_F(RegistrationFixture, Bank0AndPercussionKeysAndTheLaterFileWins) {
    parse(simpleFont("Grand Piano", 0, 0));
    EXPECT_EQ(sampleOf("sf2_0_0"), "@SF2:0:0");
    EXPECT_EQ(sampleOf("sf2_mel_grandpiano"), "@SF2:0:0");
    EXPECT_FALSE(fonts.presetZones.count("sf2_drum_grandpiano"));

    parse(simpleFont("Grand Piano", 0, 0));
    // The same bank, program and name in a second file take over both keys; the new bank number 1
    // shows it.
    EXPECT_EQ(sampleOf("sf2_0_0"), "@SF2:1:0");
    EXPECT_EQ(sampleOf("sf2_mel_grandpiano"), "@SF2:1:0");

    parse(simpleFont("Standard", 128, 0));
    EXPECT_EQ(sampleOf("sf2_128_0"), "@SF2:2:0");
    // Bank 128 is percussion, so its name key begins with sf2_drum_ and not sf2_mel_.
    EXPECT_EQ(sampleOf("sf2_drum_standard"), "@SF2:2:0");
    EXPECT_FALSE(fonts.presetZones.count("sf2_mel_standard"));
}

TEST_F(RegistrationFixture, OtherBanksNeverReplaceANameKey) {
    parse(simpleFont("Grand Piano", 0, 0));
    parse(simpleFont("Grand Piano", 8, 0));
    EXPECT_EQ(sampleOf("sf2_mel_grandpiano"), "@SF2:0:0");
    EXPECT_EQ(sampleOf("sf2_8_0"), "@SF2:1:0");
    // A name only a variation bank has is registered by it.
    parse(simpleFont("Bright Piano", 8, 1));
    EXPECT_EQ(sampleOf("sf2_mel_brightpiano"), "@SF2:2:0");
    // Bank 0 replaces it later.
    parse(simpleFont("Bright Piano", 0, 1));
    EXPECT_EQ(sampleOf("sf2_mel_brightpiano"), "@SF2:3:0");
}

TEST_F(RegistrationFixture, BlankOrEopNamesAndEmptyPresetsRegisterNothing) {
    // A name of spaces counts as blank; this preset has a usable instrument but gets no key, not
    // even by number.
    Sf2TestFont font = simpleFont("    ", 0, 0);
    // Recognised as the end marker although spaces surround it.
    font.presets.push_back({" EOP ", 1, 0, {{gen(kInstrument, 0)}}});
    // Instrument 5 does not exist, so the preset has no zones.
    font.presets.push_back({"Silent", 2, 0, {{gen(kInstrument, 5)}}});
    // The length of 5 keeps the NUL inside the string, which a plain literal would end at.
    font.presets.push_back({std::string("Na\0me", 5), 3, 0, {{gen(kInstrument, 0)}}});
    parse(font);
    ASSERT_EQ(fonts.banks.size(), 1u);  // accepted even though most presets are empty
    EXPECT_EQ(fonts.presetZones.size(), 2u);
    EXPECT_TRUE(fonts.presetZones.count("sf2_0_3"));
    EXPECT_TRUE(fonts.presetZones.count("sf2_mel_na"));  // the name ends at its NUL
}

TEST(PresetName, UsesAll20BytesWithoutNul) {
    Sf2Phdr p;
    const std::string full = "ABCDEFGHIJKLMNOPQRST";
    // Fills the whole 20-byte field and leaves no room for a NUL, so the reader must stop at the
    // field's end.
    std::copy(full.begin(), full.end(), p.achPresetName.begin());
    EXPECT_EQ(sf2PresetName(p), full);
}

}  // namespace
