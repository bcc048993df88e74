// The manifest index: which files are manifests, and what the bank index adds to them.
#include <gtest/gtest.h>

#include "library/LibraryFiles.h"
#include "library/ManifestIndex.h"
#include "support/ManifestFolder.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// The same folder is indexed twice. The second call must drop both "top" and "bankindex", so the
// files of "Instruments" replace those of the bank folder and are not merged with them.
TEST(ManifestIndex, InstrumentsFolderIsPreferredOverTheBankFolder) {
    TempDir dir;
    dir.writeText("Top.json", "{}");
    dir.writeText("bank-index.json", "[]");
    // Neither the "Samples" subfolder nor the text file in it may give a key.
    dir.writeText("Samples/readme.txt", "");
    // Without "/Instruments" the bank folder itself is listed, the bank index included.
    EXPECT_EQ(indexManifestFolder(dir.path()).manifestPathByKey,
              (ManifestPathMap{{"bankindex", dir.file("bank-index.json")},
                               {"top", dir.file("Top.json")}}));

    // The suffix is recognised in upper case, and the blank leaves the key, so this file becomes
    // "innervoice".
    dir.writeText("Instruments/Inner Voice.JSON", "{}");
    dir.writeText("Instruments/x.jso", "{}");
    // A name that is nothing but the suffix is no manifest. normalizeKey would turn it into
    // "json", so that key would appear in the map if the file were accepted.
    dir.writeText("Instruments/.json", "{}");
    // The listing stays on one level, so a manifest in a deeper folder gives no key.
    dir.writeText("Instruments/Deeper/Hidden.json", "{}");
    EXPECT_EQ(indexManifestFolder(dir.path()).manifestPathByKey,
              (ManifestPathMap{{"innervoice", dir.file("Instruments/Inner Voice.JSON")}}));
}

// Both names normalize to "grandpiano", and a later entry overwrites an earlier one. Folder order
// depends on the file system, so the test takes the expected winner from listFolderEntries instead
// of naming it.
TEST(ManifestIndex, NamesThatNormalizeAlikeLeaveOneKeyForTheLastListed) {
    TempDir dir;
    dir.writeText("Grand Piano.json", "{}");
    dir.writeText("grand_piano.JSON", "{}");
    std::vector<std::string> listing;
    ASSERT_TRUE(listFolderEntries(dir.path(), listing));
    std::string last;
    for (const std::string& name : listing)
        if (isManifestFileName(name)) last = name;

    EXPECT_EQ(indexManifestFolder(dir.path()).manifestPathByKey,
              (ManifestPathMap{{"grandpiano", dir.file(last)}}));
}

TEST(ManifestIndex, MissingOrEmptyFolderGivesAnEmptyIndex) {
    TempDir dir;
    EXPECT_TRUE(indexManifestFolder(dir.file("nowhere")).manifestPathByKey.empty());
    EXPECT_TRUE(indexManifestFolder(dir.path()).manifestPathByKey.empty());
    dir.writeText("a.json", "{}");
    EXPECT_EQ(indexManifestFolder(dir.path()).manifestPathByKey.size(), 1u);
    // An empty path gives an empty index too. The zone lookup tests build their empty index this
    // way.
    EXPECT_TRUE(indexManifestFolder("").manifestPathByKey.empty());
}

TEST(ManifestIndex, OnlySoundFontReferencesOutliveAFolderChange) {
    for (const char* key : {"", "piano.flac", "@sf2:0:2"})
        EXPECT_TRUE(isFileSampleKey(key)) << key;
    // The prefix is matched by case: "@SF2:" marks a SoundFont sample, while "@sf2:0:2" above
    // still counts as a file key.
    EXPECT_FALSE(isFileSampleKey("@SF2:0:1"));
}

// The bank index over an index already holding three manifest files.
struct BankIndexFixture : ::testing::Test {
    // The keys are already in normalized form, as indexManifestFolder would leave them.
    ManifestPathMap paths{{"piano", "/b/Piano.json"}, {"kit", "/b/Kit.json"},
                          {"strings", "/b/Strings.json"}};
    // Keyed by manifest path, so all aliases of one file share a transpose. The drum offsets below
    // are keyed by normalized voice name instead.
    ManifestIntMap transpose;
    ManifestIntMap drumOffsets;
    // Results pile up in the three maps, so a second call in one test sees what the first one
    // left.
    void apply(const std::string& text) { applyBankIndex(text, paths, transpose, drumOffsets); }
};

// "piano.JSON" finds the key "piano", and -7.9 is cut toward zero to -7. "Gone" names a manifest
// that is not indexed, so it adds neither alias, transpose nor offset. "Strings" has no manifest
// member and is found by its name. Its display name then redirects "kit", which leaves the earlier
// "Std Kit" aliases on Kit.json.
TEST_F(BankIndexFixture, EntriesAddAliasesTransposeAndDrumOffsets) {
    apply(R"([
      {"name": "Grand", "manifest": "piano.JSON", "displayName": "Concert Grand",
       "officialVoiceName": "CFX-1", "voiceType": "Piano", "technicalTransposeSemitones": -7.9},
      {"name": "Std Kit", "manifest": "Kit", "displayName": "Standard Kit", "drumNoteOffset": 12},
      {"name": "Gone", "manifest": "Missing.json", "technicalTransposeSemitones": 5,
       "drumNoteOffset": 3},
      {"name": "Strings", "displayName": "Kit", "technicalTransposeSemitones": 0}
    ])");
    EXPECT_EQ(paths, (ManifestPathMap{{"piano", "/b/Piano.json"},
                                      {"kit", "/b/Strings.json"},  // redirected by an alias
                                      {"strings", "/b/Strings.json"},
                                      {"grand", "/b/Piano.json"},
                                      {"pianoconcertgrand", "/b/Piano.json"},
                                      {"concertgrand", "/b/Piano.json"},
                                      {"cfx1", "/b/Piano.json"},
                                      {"stdkit", "/b/Kit.json"},
                                      {"standardkit", "/b/Kit.json"}}));
    // Zeros are stored as well. A listed 0 matters later, because technicalTransposeFor takes it
    // in place of the 24 a bass category would give.
    EXPECT_EQ(transpose, (ManifestIntMap{{"/b/Piano.json", -7},
                                         {"/b/Kit.json", 0},
                                         {"/b/Strings.json", 0}}));
    EXPECT_EQ(drumOffsets, (ManifestIntMap{{"stdkit", 12}, {"standardkit", 12}}));
}

TEST_F(BankIndexFixture, AnEntryRunsFromItsQuotedNameToTheNextBrace) {
    apply(R"({"manifest": "Kit", "name": "Piano", "displayName": "Keys"}
             {"title": "name", "x": 1}
             {"name": "Strings", "drumNoteOffset": 0, "displayName": "Pad"}
             {"name": "Pad", "displayName": "Pad Too", "drumNoteOffset": 4}
             {"name": "Pad", "drumNoteOffset": 0})");
    // "manifest" before "name" is outside the entry, so the file comes from "name".
    EXPECT_EQ(paths.at("keys"), "/b/Piano.json");
    // A drum offset of 0 adds nothing and leaves an earlier offset in place.
    EXPECT_EQ(drumOffsets, (ManifestIntMap{{"pad", 4}, {"padtoo", 4}}));
    // Entries apply in order: "Pad" became an alias of Strings.json in the entry before, so this
    // one can be resolved through it.
    EXPECT_EQ(paths.at("padtoo"), "/b/Strings.json");
}

// The first object is complete and keeps its effect. The second has no brace to end it and adds
// nothing.
TEST_F(BankIndexFixture, AnEntryWithoutClosingBraceEndsTheScan) {
    apply(R"({"name": "Piano", "displayName": "One"} {"name": "Piano", "displayName": "Two")");
    EXPECT_TRUE(paths.count("one"));
    EXPECT_FALSE(paths.count("two"));
}

// Each text does parse as a number, but none fits an int32; 0x1p40, for one, is 2 to the power 40.
// As zero, it is stored as a transpose and skipped as a drum offset.
TEST_F(BankIndexFixture, NumbersThatDoNotFitReadAsZero) {
    const char* values[] = {"1e12", "-3e9", "inf", "-Infinity", "nan", "0x1p40"};
    for (const char* value : values) {
        // Both maps are emptied for each value, otherwise a result left by one value would be
        // reported against the next.
        transpose.clear();
        drumOffsets.clear();
        apply(std::string(R"({"name": "Kit", "technicalTransposeSemitones": )") + value +
              R"(, "drumNoteOffset": )" + value + "}");
        EXPECT_EQ(transpose, (ManifestIntMap{{"/b/Kit.json", 0}})) << value;
        EXPECT_TRUE(drumOffsets.empty()) << value;
    }
}

}  // namespace
