// Reading SoundFont header tables: the RIFF walk, acceptance and cut files.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "banks/SampleLoad.h"
#include "banks/Sf2Parser.h"
#include "banks/Sf2Presets.h"
#include "support/Sf2Fonts.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// Joins the ids of the pdta chunks in file order, each followed by a space, so a test can check
// which table comes last.
std::string pdtaOrder(const std::vector<Sf2List>& lists) {
    std::string ids;
    for (const Sf2List& l : lists)
        if (l.type == "pdta")
            for (const Sf2Chunk& c : l.chunks) ids += c.id + " ";
    return ids;
}

// Returns a reference into the caller's vector so that edits reach the font being built. A missing
// list throws, which fails the test instead of letting an edit go astray.
Sf2List& listOf(std::vector<Sf2List>& lists, const std::string& type) {
    for (Sf2List& l : lists)
        if (l.type == type) return l;
    throw std::runtime_error("no list " + type);
}

// Removes every chunk with this id from the list. An id that is absent changes nothing, while an
// absent list throws through listOf.
void eraseChunk(std::vector<Sf2List>& lists, const std::string& type, const std::string& id) {
    auto& chunks = listOf(lists, type).chunks;
    std::erase_if(chunks, [&](const Sf2Chunk& c) { return c.id == id; });
}

struct ParseFixture : ::testing::Test {
    TempDir dir;
    Sf2FontSet fonts;
    std::map<std::string, SampleRef> cache;
    // Uses EXPECT because gtest's ASSERT macros need a function returning void; a failed write is
    // reported and the path is returned all the same.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string p = dir.file(name);
        EXPECT_TRUE(writeBytes(p, bytes));
        return p;
    }
};

TEST_F(ParseFixture, AcceptsAFontAndLocatesItsSampleData) {
    const Sf2TestFont font = simpleFont("Grand Piano", 0, 0, 100);
    const std::string bytes = sf2FileBytes(font.lists());
    const std::string path = write("a.sf2", bytes);
    const Sf2ParseResult parsed = readSf2Headers(path);

    ASSERT_EQ(parsed.outcome, Sf2ParseOutcome::Accepted);
    EXPECT_TRUE(parsed.reason.empty());
    const Sf2BankFileEntry& e = parsed.entry;
    EXPECT_EQ(e.path, path);
    // The smpl data starts right after "smpl" and its size field.
    EXPECT_EQ(e.sampleDataOffset, static_cast<int64_t>(bytes.find("smpl") + 8));
    // 100 sample points and 46 more behind them, two bytes each: 292 bytes.
    EXPECT_EQ(e.sampleDataBytes, 2u * (100 + 46));
    ASSERT_EQ(e.samples.size(), 2u);
    EXPECT_EQ(e.samples[0].dwEnd, 100u);
    EXPECT_EQ(e.samples[0].byOriginalPitch, 60);
    const Sf2PresetFlattening flattening = flattenSf2Presets(parsed.tables, e.samples, 0);
    EXPECT_TRUE(flattening.refusal.empty());
    std::vector<std::string> keys;
    for (const Sf2PresetRegistration& r : flattening.registrations) keys.push_back(r.key);
    // A preset in bank 0 gets a key by bank and program and a key by name, the name in lower case
    // without its space.
    EXPECT_EQ(keys, (std::vector<std::string>{"sf2_0_0", "sf2_mel_grandpiano"}));
}

TEST_F(ParseFixture, AFileThatDoesNotOpenIsNotOpened) {
    // The file is not created first, so opening it fails; that outcome is kept apart from a file
    // that opens but is refused.
    const Sf2ParseResult parsed = readSf2Headers(dir.file("later.sf2"));
    EXPECT_EQ(parsed.outcome, Sf2ParseOutcome::NotOpened);
    EXPECT_FALSE(parsed.reason.empty());
}

struct RejectCase {
    const char* name;
    // A function, so the bytes are built when the case runs and not when the cases are registered.
    std::function<std::string()> bytes;
};

class RejectedFiles : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectedFiles, AreOpenedButNotAccepted) {
    TempDir dir;
    const std::string path = dir.file("Bad.sf2");
    ASSERT_TRUE(writeBytes(path, GetParam().bytes()));
    const Sf2ParseResult parsed = readSf2Headers(path);
    EXPECT_EQ(parsed.outcome, Sf2ParseOutcome::NotAccepted);
    EXPECT_FALSE(parsed.reason.empty());
    // Nothing of it is kept to register.
    EXPECT_TRUE(parsed.entry.samples.empty());
    EXPECT_TRUE(parsed.tables.presets.empty());
}

// A whole font as the starting point, so that a case fails for the one thing it breaks.
std::vector<Sf2List> fontLists() { return simpleFont("P", 0, 0).lists(); }

INSTANTIATE_TEST_SUITE_P(
    Sf2, RejectedFiles,
    ::testing::Values(
        RejectCase{"Empty", [] { return std::string(); }},
        RejectCase{"ShorterThanHeader", [] { return std::string("RIFF\4\0\0\0sfb"); }},
        RejectCase{"NotRiff", [] { return "RIFX" + sf2FileBytes(fontLists()).substr(4); }},
        RejectCase{"WrongForm",
                   [] {
                       std::string b = sf2FileBytes(fontLists());
                       // The form type follows the four-byte id and four-byte size; a replacement
                       // of equal length leaves the other offsets as they were.
                       b.replace(8, 4, "sfbx");
                       return b;
                   }},
        RejectCase{"NoSmpl",
                   [] {
                       auto l = fontLists();
                       eraseChunk(l, "sdta", "smpl");
                       return sf2FileBytes(l);
                   }},
        RejectCase{"SmplOutsideSdta",
                   [] {
                       auto l = fontLists();
                       // The smpl chunk is still in the file, but a list of another type does not
                       // count as its place.
                       listOf(l, "sdta").type = "sdtx";
                       return sf2FileBytes(l);
                   }},
        RejectCase{"NoShdr",
                   [] {
                       auto l = fontLists();
                       eraseChunk(l, "pdta", "shdr");
                       return sf2FileBytes(l);
                   }},
        RejectCase{"ShdrBelow46Bytes",
                   [] {
                       auto l = fontLists();
                       // One byte short of a single 46-byte sample header.
                       findChunk(l, "pdta", "shdr")->data.resize(45);
                       return sf2FileBytes(l);
                   }},
        RejectCase{"OnlyTerminalPreset",
                   [] {
                       Sf2TestFont f = simpleFont("P", 0, 0);
                       f.presets.clear();
                       return sf2FileBytes(f.lists());
                   }},
        RejectCase{"Phdr37Bytes",
                   [] {
                       auto l = fontLists();
                       // One byte short of a single 38-byte preset header.
                       findChunk(l, "pdta", "phdr")->data.resize(37);
                       return sf2FileBytes(l);
                   }},
        RejectCase{"CutInsidePhdr",
                   [] {
                       const std::string b = sf2FileBytes(fontLists());
                       // Skips the chunk's id and size, 8 bytes, and keeps 30 of the 38 bytes of
                       // the first record, so no preset header is whole and the tables behind it
                       // are gone.
                       return b.substr(0, b.find("phdr") + 8 + 30);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParseFixture, SkipsOddSizedUnknownAndModulatorChunks) {
    auto lists = simpleFont("Odd", 0, 3).lists();
    // Odd-sized chunks everywhere: each is followed by a pad byte the walk must skip.
    auto& pdta = listOf(lists, "pdta").chunks;
    pdta.insert(pdta.begin(), Sf2Chunk{"zzzz", "abc"});
    listOf(lists, "sdta").chunks.insert(listOf(lists, "sdta").chunks.begin(), {"sm24", "xyz"});
    listOf(lists, "INFO").chunks.push_back({"ICMT", "hello"});
    std::vector<Sf2List> withJunk = lists;
    // A top-level non-LIST chunk of odd size between the lists; a LIST too short for a type.
    std::string bytes = sf2FileBytes({withJunk[0]});
    // These bytes are appended after sf2FileBytes has written its headers, so the RIFF size is not
    // updated for them; the walk must reach them all the same.
    bytes += chunkBytes({"junk", "12345"}) + chunkBytes({"LIST", "ab"});
    // List 0 is already written. The others are put together by hand as a LIST chunk holding the
    // four-byte type and then the list's chunks.
    for (size_t i = 1; i < withJunk.size(); ++i)
        bytes += chunkBytes({"LIST", withJunk[i].type + [&] {
                                 std::string d;
                                 for (const Sf2Chunk& c : withJunk[i].chunks) d += chunkBytes(c);
                                 return d;
                             }()});
    ASSERT_EQ(fonts.add(write("odd.sf2", bytes)), "");
    ASSERT_EQ(fonts.banks.size(), 1u);
    EXPECT_TRUE(fonts.presetZones.count("sf2_0_3"));
    EXPECT_EQ(fonts.banks[0]->samples.size(), 2u);
}

TEST_F(ParseFixture, ALaterTableOfTheSameIdReplacesTheEarlierOne) {
    Sf2TestFont first = simpleFont("First", 0, 1);
    Sf2TestFont second = simpleFont("Second", 0, 2);
    auto lists = first.lists();
    auto& pdta = listOf(lists, "pdta").chunks;
    // The unique_ptr gives findChunk a vector it can take by reference; it lives to the end of the
    // statement, by which time push_back has copied the chunk.
    pdta.push_back(*findChunk(*std::make_unique<std::vector<Sf2List>>(second.lists()), "pdta",
                              "phdr"));
    ASSERT_EQ(fonts.add(write("twice.sf2", sf2FileBytes(lists))), "");
    EXPECT_FALSE(fonts.presetZones.count("sf2_0_1"));
    EXPECT_TRUE(fonts.presetZones.count("sf2_0_2"));
}

TEST_F(ParseFixture, SizesPastTheEndOfTheFileEndTheWalkButKeepWhatWasRead) {
    // The pdta list claims far more bytes than the file holds and its last table, shdr,
    // declares 1000 records of which the file has 2: the real records are read, the rest
    // read as zero, and nothing near the declared size is allocated.
    auto lists = simpleFont("Cut", 0, 5).lists();
    Sf2Chunk* shdr = findChunk(lists, "pdta", "shdr");
    // shdr must come last, or its false size would run into another table instead of past the end
    // of the file.
    ASSERT_EQ(pdtaOrder(lists).substr(pdtaOrder(lists).size() - 5), "shdr ");
    shdr->declaredSize = 46 * 1000;
    std::string bytes = sf2FileBytes(lists);
    // The last LIST in the file is pdta and its size follows the id. The size is little-endian, so
    // byte 3 is the highest: 0x7f there makes it at least 0x7f000000.
    const size_t listSizeAt = bytes.rfind("LIST") + 4;
    bytes[listSizeAt + 3] = '\x7f';  // a list size of about 2 GiB
    ASSERT_EQ(fonts.add(write("cut.sf2", bytes)), "");

    ASSERT_EQ(fonts.banks.size(), 1u);
    const auto& samples = fonts.banks[0]->samples;
    ASSERT_GE(samples.size(), 2u);
    // Two real records and at most two of zeros; a count near 1000 would mean that the declared
    // size was believed.
    EXPECT_LE(samples.size(), 4u);
    EXPECT_EQ(samples[0].dwEnd, 100u);
    for (size_t i = 2; i < samples.size(); ++i) EXPECT_EQ(samples[i].dwEnd, 0u);
    EXPECT_TRUE(fonts.presetZones.count("sf2_0_5"));
    EXPECT_NE(loadOrGetSample("@SF2:0:0", "", fonts.banks, cache, nullptr), nullptr);
}

TEST_F(ParseFixture, AFileCutInsideATableKeepsTheRecordsBeforeTheCut) {
    // Cut in the middle of the terminal sample header: the first header is whole.
    const std::string bytes = sf2FileBytes(simpleFont("Cut", 0, 6).lists());
    // Removing 20 bytes leaves 26 of the last 46-byte record. Its sample type is the final two
    // bytes, so it lies in the part that is cut.
    const std::string cut = bytes.substr(0, bytes.size() - 20);
    ASSERT_EQ(fonts.add(write("cut.sf2", cut)), "");
    ASSERT_EQ(fonts.banks.size(), 1u);
    ASSERT_EQ(fonts.banks[0]->samples.size(), 2u);
    EXPECT_EQ(fonts.banks[0]->samples[0].dwEnd, 100u);
    EXPECT_EQ(fonts.banks[0]->samples[1].sfSampleType, 0u);  // zero tail
    EXPECT_TRUE(fonts.presetZones.count("sf2_0_6"));
}

TEST(RealSoundFont, TimGM6mbIsAcceptedWithPianoAndStandardKit) {
    const std::string path = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (FILE* f = std::fopen(path.c_str(), "rb")) std::fclose(f);
    else GTEST_SKIP() << path << " is not installed";
    Sf2FontSet fonts;
    ASSERT_EQ(fonts.add(path), "");
    ASSERT_EQ(fonts.banks.size(), 1u);
    ASSERT_TRUE(fonts.presetZones.count("sf2_0_0"));
    ASSERT_TRUE(fonts.presetZones.count("sf2_128_0"));
    const auto& piano = fonts.presetZones.at("sf2_0_0");
    std::map<std::string, SampleRef> cache;
    // An empty list would let the loop below pass without checking a zone.
    ASSERT_FALSE(piano.empty());
    // Every zone plays: its sample decodes and its bounds lie inside the buffer.
    for (const SampleZone& z : piano) {
        const SampleRef s = loadOrGetSample(z.sample, "", fonts.banks, cache, nullptr);
        ASSERT_NE(s, nullptr) << z.sample;
        EXPECT_EQ(s->frames, z.sampleEnd);
        EXPECT_LE(z.loopEnd, s->frames);
        EXPECT_LE(z.keyLow, z.keyHigh);
    }
}

}  // namespace
