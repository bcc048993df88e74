// The sample cache: SoundFont references read from the file, FLAC files by name.
#include <gtest/gtest.h>

#include <map>

#include "banks/SampleLoad.h"
#include "support/FlacWriter.h"
#include "support/Sf2Fonts.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// A manifest folder (jsonDir), the SoundFonts added, and the cache the lookups fill.
struct SampleLookup {
    std::string jsonDir;
    Sf2FontSet fonts;
    std::map<std::string, SampleRef> cache;
    std::vector<std::string> failures;

    // Records one message for each lookup that gives null, even an empty one, so the size of
    // failures counts failed lookups and its order follows the calls. Cache and failures carry
    // over between calls on the same object.
    SampleRef load(const std::string& text) {
        std::string failure;
        SampleRef s = loadOrGetSample(text, jsonDir, fonts.banks, cache, &failure);
        if (!s) failures.push_back(failure);
        return s;
    }
};

// Prepares a font in memory but writes nothing, so a test can alter it before calling add. Lookups
// then name samples by index, whether or not an instrument uses them.
struct Sf2SampleFixture : ::testing::Test {
    TempDir dir;
    SampleLookup lookup;
    Sf2TestFont font;

    void SetUp() override {
        Sf2TestSample extremes;
        // Both ends of the 16-bit range and the steps next to zero, to expose a wrong scale or a
        // lost sign.
        extremes.data = {-32768, 32767, 0, 1, -1};
        extremes.sampleRate = 22050;
        Sf2TestSample three;
        three.data = {100, 200, 300};
        three.sampleRate = 0;
        Sf2TestSample two;
        // One point shorter than the sample before it, which loads: 3 points are accepted and 2
        // are refused.
        two.data = {5, 6};
        font.samples = {extremes, three, two};
        font.instruments.push_back({"I", {{gen(sf2gen::kSampleId, 0)}}});
        font.presets.push_back({"P", 0, 0, {{gen(sf2gen::kInstrument, 0)}}});
    }
    // Replaces the file on disk without parsing it, which lets a test restore a removed font that
    // is already registered.
    void write(const Sf2TestFont& f, const std::string& name = "a.sf2") {
        ASSERT_TRUE(writeBytes(dir.file(name), sf2FileBytes(f.lists())));
    }
    // The fonts' add returns an error text that is empty on success. The order of these calls sets
    // the first number of a reference: the first font is 0, the next 1.
    void add(const Sf2TestFont& f, const std::string& name = "a.sf2") {
        write(f, name);
        ASSERT_EQ(lookup.fonts.add(dir.file(name)), "");
    }
};

TEST_F(Sf2SampleFixture, ReadsSixteenBitMonoScaledBy1Over32768) {
    add(font);
    const SampleRef s = lookup.load("@SF2:0:0");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->channels, 1);
    EXPECT_EQ(s->frames, 5);
    EXPECT_EQ(s->sampleRate, 22050.0);
    // 32767 / 32768 is 0.999969482421875, which a float holds exactly, so whole vectors can be
    // compared for equality.
    const std::vector<float> want{-1.0f, 0.999969482421875f, 0.0f, 1.0f / 32768, -1.0f / 32768};
    EXPECT_EQ(s->left, want);
    EXPECT_EQ(s->right, want);

    const SampleRef three = lookup.load("@SF2:0:1");
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->frames, 3);
    EXPECT_EQ(three->sampleRate, 44100.0);  // a rate of 0 reads as 44100
    EXPECT_EQ(lookup.load("@SF2:0:2"), nullptr);  // 2 points
    // The two lookups that succeeded added no message, so the refused one is at index 0.
    ASSERT_EQ(lookup.failures.size(), 1u);
    EXPECT_NE(lookup.failures[0].find("@SF2:0:2"), std::string::npos) << lookup.failures[0];
}

TEST_F(Sf2SampleFixture, CachesByTheWholeReferenceText) {
    add(font);
    const SampleRef a = lookup.load("@SF2:0:0");
    // Equality of two SampleRef values here means the same loaded sample, not merely equal
    // contents.
    EXPECT_EQ(lookup.load("@SF2:0:0"), a);
    // The same sample under another spelling is another key, decoded again.
    const SampleRef padded = lookup.load("@SF2:00:0");
    ASSERT_NE(padded, nullptr);
    EXPECT_NE(padded, a);
    EXPECT_EQ(padded->left, a->left);
    // Fields read like command integers; fields after the second are ignored.
    const SampleRef lenient = lookup.load("@SF2: +0:0:extra");
    ASSERT_NE(lenient, nullptr);
    EXPECT_EQ(lookup.load("@SF2: +0:0:extra"), lenient);
    EXPECT_NE(lookup.load("@SF2:x:y"), nullptr);  // no digits read as 0
    // The keys are "@SF2:0:0", "@SF2:00:0", "@SF2: +0:0:extra" and "@SF2:x:y", although all four
    // resolve to sample 0 of font 0.
    EXPECT_EQ(lookup.cache.size(), 4u);
}

TEST_F(Sf2SampleFixture, MalformedAndOutOfRangeReferencesGiveNothing) {
    add(font);
    // Keeps the lookup that falls through to a file name inside the temporary folder.
    lookup.jsonDir = dir.path();
    // "@sf2:0:0" is a file name, looked for (in vain) under Samples/.
    for (const char* ref : {"@SF2:", "@SF2:0", "@sf2:0:0", "@SF2:-1:0", "@SF2:1:0", "@SF2:0:-1",
                            "@SF2:0:4", "@SF2:0:99999999999", "@SF2:-99999999999:0"})
        EXPECT_EQ(lookup.load(ref), nullptr) << ref;
    EXPECT_TRUE(lookup.cache.empty());
    ASSERT_EQ(lookup.failures.size(), 9u);
    for (const std::string& failure : lookup.failures) EXPECT_FALSE(failure.empty());
}

TEST_F(Sf2SampleFixture, RangesPastTheEndOfTheFileAreRefused) {
    // Headers that reach past the end of the file: one by a few thousand points, one that
    // asks for about 4 G points (refused before anything is allocated).
    std::vector<Sf2Shdr> headers = font.sampleHeaders();
    // Each sample's data is followed by 46 points of padding, so the three samples take 10 + 138 =
    // 148 points. The first header then runs from 145 to 5148: it begins inside the data and ends
    // far beyond it.
    const uint32_t smplPoints = 5 + 3 + 2 + 3 * 46;
    headers[0].dwStart = smplPoints - 3;
    headers[0].dwEnd = smplPoints + 5000;
    headers[1].dwStart = 0;
    headers[1].dwEnd = 0xFFFFFFF0u;
    // Three points is a length that loads elsewhere, so a check of the wrapped length alone would
    // let this header through; start and end have to be compared as well.
    headers[2].dwStart = 0xFFFFFFFEu;  // end - start wraps to 3 points in 32 bits
    headers[2].dwEnd = 1;
    font.headersOverride = headers;
    add(font);
    // The font is accepted with these headers, so the refusals below come from loading a sample,
    // not from the parse.
    ASSERT_EQ(lookup.fonts.banks.size(), 1u);
    EXPECT_EQ(lookup.load("@SF2:0:0"), nullptr);
    EXPECT_EQ(lookup.load("@SF2:0:1"), nullptr);
    EXPECT_EQ(lookup.load("@SF2:0:2"), nullptr);
    EXPECT_TRUE(lookup.cache.empty());
}

TEST_F(Sf2SampleFixture, AFileRemovedAfterItsParseGivesNothingAndIsRetried) {
    add(font);
    // The parsed headers stay in the lookup, but the sample data is read from disk at load time,
    // so the first load fails.
    std::remove(dir.file("a.sf2").c_str());
    EXPECT_EQ(lookup.load("@SF2:0:0"), nullptr);
    // The same font gives the same layout, so the offsets kept from the first parse still point at
    // the right data.
    write(font, "a.sf2");  // the path is back; the font is not added again
    EXPECT_NE(lookup.load("@SF2:0:0"), nullptr);
    EXPECT_EQ(lookup.fonts.banks.size(), 1u);
}

TEST_F(Sf2SampleFixture, ReferencesPointIntoTheirOwnFile) {
    add(font, "a.sf2");
    Sf2TestFont other = simpleFont("Q", 0, 1, 10);
    add(other, "b.sf2");
    ASSERT_EQ(lookup.fonts.banks.size(), 2u);
    const SampleRef s = lookup.load("@SF2:1:0");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frames, 10);
    // Sample 0 of the first font has 5 frames and 1 / 32768 at this index, so the length and this
    // value both show that the second file was read.
    EXPECT_EQ(s->left[3], 300.0f / 32768);
}

// Looks samples up by file name with no font added; files have to lie directly in Samples/ under
// the manifest folder.
struct FileSampleFixture : ::testing::Test {
    TempDir dir;
    SampleLookup lookup;
    void SetUp() override {
        lookup.jsonDir = dir.path();
        dir.makeDir("Samples");
    }
};

TEST_F(FileSampleFixture, SharesOneEntryPerFileNameWhateverTheFolders) {
    ASSERT_TRUE(writeSineFlac(dir.file("Samples/tone.flac"), 440, 1000, 0.5));
    const SampleRef a = lookup.load("tone.flac");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(lookup.load("Piano/Soft/tone.flac"), a);
    // Backslashes separate folders too, so the drive and folder drop away and the name that is
    // left hits the entry already cached.
    EXPECT_EQ(lookup.load("C:\\Bank\\tone.flac"), a);
    EXPECT_EQ(lookup.cache.size(), 1u);
    EXPECT_EQ(lookup.cache.begin()->first, "tone.flac");
    // A sub-folder of Samples/ is not looked in: only the name counts.
    ASSERT_TRUE(writeSineFlac(dir.makeDir("Samples/sub") + "/deep.flac", 440, 100, 0.5));
    EXPECT_EQ(lookup.load("sub/deep.flac"), nullptr);
}

TEST_F(FileSampleFixture, BuildsChannelsFromTheStream) {
    std::vector<std::vector<int32_t>> quad(4, std::vector<int32_t>(50));
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 50; ++i) quad[c][i] = (c + 1) * 1000 + i;
    // Channel c holds (c + 1) * 1000 + i at frame i, so a value tells both its channel and its
    // frame: 2007 is channel 1, frame 7.
    ASSERT_TRUE(writeFlacFile(dir.file("Samples/quad.flac"), quad, {24, 48000, false}));
    ASSERT_TRUE(writeFlacFile(dir.file("Samples/stereo.flac"), {quad[0], quad[1]}));
    ASSERT_TRUE(writeFlacFile(dir.file("Samples/mono.ogg"), {quad[2]}, {16, 44100, true}));

    const SampleRef q = lookup.load("quad.flac");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->channels, 4);
    EXPECT_EQ(q->frames, 50);
    EXPECT_EQ(q->sampleRate, 48000.0);
    // The first two channels become left and right while channels still reports 4. At 24 bits full
    // scale is 2^23, hence the different divisor from the 16-bit files below.
    EXPECT_EQ(q->left[7], 1007.0f / (1 << 23));
    EXPECT_EQ(q->right[7], 2007.0f / (1 << 23));

    const SampleRef s = lookup.load("stereo.flac");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->channels, 2);
    EXPECT_EQ(s->left[49], 1049.0f / 32768);
    EXPECT_EQ(s->right[49], 2049.0f / 32768);

    const SampleRef m = lookup.load("mono.ogg");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->channels, 1);
    // A single channel is given to both sides, so code that reads left and right needs no mono
    // case.
    EXPECT_EQ(m->left, m->right);
    EXPECT_EQ(m->left.size(), 50u);
    EXPECT_EQ(m->left[0], 3000.0f / 32768);
}

TEST_F(FileSampleFixture, FailuresAreNotCachedAndAreRetried) {
    dir.writeText("Samples/junk.flac", "this is not FLAC");
    // The last three names in the list below end in a separator or are empty, which leaves no file
    // name to look for.
    for (const char* name : {"missing.flac", "junk.flac", "", "Samples/", "sub\\"})
        EXPECT_EQ(lookup.load(name), nullptr) << name;
    EXPECT_TRUE(lookup.cache.empty());
    ASSERT_EQ(lookup.failures.size(), 5u);
    EXPECT_NE(lookup.failures[0].find(dir.file("Samples/missing.flac")), std::string::npos);

    // The same name failed above; it loads now because a failure leaves no entry behind that would
    // answer for it.
    ASSERT_TRUE(writeSineFlac(dir.file("Samples/missing.flac"), 440, 100, 0.5));
    EXPECT_NE(lookup.load("missing.flac"), nullptr);
}

TEST(FileSample, AnEmptyManifestFolderLooksUnderSlashSamples) {
    SampleLookup lookup;
    EXPECT_EQ(lookup.load("x.flac"), nullptr);
    ASSERT_EQ(lookup.failures.size(), 1u);
    // The ": " before the path pins its start: an empty folder gives a path from the root, not one
    // relative to the working directory.
    EXPECT_NE(lookup.failures[0].find(": /Samples/x.flac"), std::string::npos);
}

}  // namespace
