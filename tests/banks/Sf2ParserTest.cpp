// Reading SoundFont header tables: the RIFF walk, acceptance, parse-once and cut files.
#include <gtest/gtest.h>

#include <functional>

#include "engine/SamplerEngine.h"
#include "base/Text.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

std::string pdtaOrder(const std::vector<Sf2List>& lists) {
    std::string ids;
    for (const Sf2List& l : lists)
        if (l.type == "pdta")
            for (const Sf2Chunk& c : l.chunks) ids += c.id + " ";
    return ids;
}

Sf2List& listOf(std::vector<Sf2List>& lists, const std::string& type) {
    for (Sf2List& l : lists)
        if (l.type == type) return l;
    throw std::runtime_error("no list " + type);
}

void eraseChunk(std::vector<Sf2List>& lists, const std::string& type, const std::string& id) {
    auto& chunks = listOf(lists, type).chunks;
    std::erase_if(chunks, [&](const Sf2Chunk& c) { return c.id == id; });
}

struct ParseFixture : ::testing::Test {
    TempDir dir;
    SamplerEngine engine{""};
    std::vector<std::string> diagnostics;
    void SetUp() override {
        engine.diagnosticSink = [this](const std::string& l) { diagnostics.push_back(l); };
    }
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
    engine.parseSf2FileHeadersUnlocked(path);

    ASSERT_EQ(engine.sf2Banks.size(), 1u);
    const Sf2BankFileEntry& e = *engine.sf2Banks[0];
    EXPECT_EQ(e.path, path);
    // The smpl data starts right after "smpl" and its size field.
    EXPECT_EQ(e.sampleDataOffset, static_cast<int64_t>(bytes.find("smpl") + 8));
    EXPECT_EQ(e.sampleDataBytes, 2u * (100 + 46));
    ASSERT_EQ(e.samples.size(), 2u);
    EXPECT_EQ(e.samples[0].dwEnd, 100u);
    EXPECT_EQ(e.samples[0].byOriginalPitch, 60);
    EXPECT_TRUE(engine.sf2PresetZones.count("sf2_0_0"));
    EXPECT_TRUE(engine.sf2PresetZones.count("sf2_mel_grandpiano"));
    EXPECT_TRUE(diagnostics.empty());
}

struct RejectCase {
    const char* name;
    std::function<std::string()> bytes;
};

class RejectedFiles : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectedFiles, AreMarkedParsedButNotAccepted) {
    TempDir dir;
    SamplerEngine engine{""};
    std::vector<std::string> diagnostics;
    engine.diagnosticSink = [&](const std::string& l) { diagnostics.push_back(l); };
    const std::string path = dir.file("Bad.sf2");
    ASSERT_TRUE(writeBytes(path, GetParam().bytes()));
    engine.parseSf2FileHeadersUnlocked(path);
    EXPECT_TRUE(engine.sf2Banks.empty());
    EXPECT_TRUE(engine.sf2PresetZones.empty());
    EXPECT_EQ(engine.sf2ParsedFiles.at(toLowerStr(path)), true);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_NE(diagnostics[0].find(path), std::string::npos);
}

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
                       findChunk(l, "pdta", "phdr")->data.resize(37);
                       return sf2FileBytes(l);
                   }},
        RejectCase{"CutInsidePhdr",
                   [] {
                       const std::string b = sf2FileBytes(fontLists());
                       return b.substr(0, b.find("phdr") + 8 + 30);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParseFixture, EachPathIsOpenedOnceWhateverItsLetterCase) {
    const std::string path = write("Font.sf2", "not a soundfont at all");
    engine.parseSf2FileHeadersUnlocked(path);
    EXPECT_TRUE(engine.sf2Banks.empty());
    // Replaced by a valid SoundFont: still ignored, under either spelling of the path.
    write("Font.sf2", sf2FileBytes(simpleFont("P", 0, 0).lists()));
    engine.parseSf2FileHeadersUnlocked(path);
    engine.parseSf2FileHeadersUnlocked(dir.file("FONT.SF2"));
    EXPECT_TRUE(engine.sf2Banks.empty());
    EXPECT_EQ(engine.sf2ParsedFiles.size(), 1u);

    // A valid file parsed twice is accepted once.
    const std::string good = write("good.sf2", sf2FileBytes(simpleFont("P", 0, 0).lists()));
    engine.parseSf2FileHeadersUnlocked(good);
    engine.parseSf2FileHeadersUnlocked(good);
    EXPECT_EQ(engine.sf2Banks.size(), 1u);
}

TEST_F(ParseFixture, AFileThatDoesNotOpenIsRetriedLater) {
    const std::string path = dir.file("later.sf2");
    engine.parseSf2FileHeadersUnlocked(path);
    EXPECT_TRUE(engine.sf2ParsedFiles.empty());
    EXPECT_EQ(diagnostics.size(), 1u);
    write("later.sf2", sf2FileBytes(simpleFont("P", 0, 0).lists()));
    engine.parseSf2FileHeadersUnlocked(path);
    EXPECT_EQ(engine.sf2Banks.size(), 1u);
}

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
    bytes += chunkBytes({"junk", "12345"}) + chunkBytes({"LIST", "ab"});
    for (size_t i = 1; i < withJunk.size(); ++i)
        bytes += chunkBytes({"LIST", withJunk[i].type + [&] {
                                 std::string d;
                                 for (const Sf2Chunk& c : withJunk[i].chunks) d += chunkBytes(c);
                                 return d;
                             }()});
    engine.parseSf2FileHeadersUnlocked(write("odd.sf2", bytes));
    ASSERT_EQ(engine.sf2Banks.size(), 1u);
    EXPECT_TRUE(engine.sf2PresetZones.count("sf2_0_3"));
    EXPECT_EQ(engine.sf2Banks[0]->samples.size(), 2u);
}

TEST_F(ParseFixture, ALaterTableOfTheSameIdReplacesTheEarlierOne) {
    Sf2TestFont first = simpleFont("First", 0, 1);
    Sf2TestFont second = simpleFont("Second", 0, 2);
    auto lists = first.lists();
    auto& pdta = listOf(lists, "pdta").chunks;
    pdta.push_back(*findChunk(*std::make_unique<std::vector<Sf2List>>(second.lists()), "pdta",
                              "phdr"));
    engine.parseSf2FileHeadersUnlocked(write("twice.sf2", sf2FileBytes(lists)));
    EXPECT_FALSE(engine.sf2PresetZones.count("sf2_0_1"));
    EXPECT_TRUE(engine.sf2PresetZones.count("sf2_0_2"));
}

TEST_F(ParseFixture, SizesPastTheEndOfTheFileEndTheWalkButKeepWhatWasRead) {
    // The pdta list claims far more bytes than the file holds and its last table, shdr,
    // declares 1000 records of which the file has 2: the real records are read, the rest
    // read as zero, and nothing near the declared size is allocated.
    auto lists = simpleFont("Cut", 0, 5).lists();
    Sf2Chunk* shdr = findChunk(lists, "pdta", "shdr");
    ASSERT_EQ(pdtaOrder(lists).substr(pdtaOrder(lists).size() - 5), "shdr ");
    shdr->declaredSize = 46 * 1000;
    std::string bytes = sf2FileBytes(lists);
    const size_t listSizeAt = bytes.rfind("LIST") + 4;
    bytes[listSizeAt + 3] = '\x7f';  // a list size of about 2 GiB
    engine.parseSf2FileHeadersUnlocked(write("cut.sf2", bytes));

    ASSERT_EQ(engine.sf2Banks.size(), 1u);
    const auto& samples = engine.sf2Banks[0]->samples;
    ASSERT_GE(samples.size(), 2u);
    EXPECT_LE(samples.size(), 4u);
    EXPECT_EQ(samples[0].dwEnd, 100u);
    for (size_t i = 2; i < samples.size(); ++i) EXPECT_EQ(samples[i].dwEnd, 0u);
    EXPECT_TRUE(engine.sf2PresetZones.count("sf2_0_5"));
    EXPECT_NE(engine.loadOrGetSampleUnlocked("@SF2:0:0"), nullptr);
}

TEST_F(ParseFixture, AFileCutInsideATableKeepsTheRecordsBeforeTheCut) {
    // Cut in the middle of the terminal sample header: the first header is whole.
    const std::string bytes = sf2FileBytes(simpleFont("Cut", 0, 6).lists());
    const std::string cut = bytes.substr(0, bytes.size() - 20);
    engine.parseSf2FileHeadersUnlocked(write("cut.sf2", cut));
    ASSERT_EQ(engine.sf2Banks.size(), 1u);
    ASSERT_EQ(engine.sf2Banks[0]->samples.size(), 2u);
    EXPECT_EQ(engine.sf2Banks[0]->samples[0].dwEnd, 100u);
    EXPECT_EQ(engine.sf2Banks[0]->samples[1].sfSampleType, 0u);  // zero tail
    EXPECT_TRUE(engine.sf2PresetZones.count("sf2_0_6"));
}

TEST(RealSoundFont, TimGM6mbIsAcceptedWithPianoAndStandardKit) {
    const std::string path = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (FILE* f = std::fopen(path.c_str(), "rb")) std::fclose(f);
    else GTEST_SKIP() << path << " is not installed";
    SamplerEngine engine{""};
    engine.parseSf2FileHeadersUnlocked(path);
    ASSERT_EQ(engine.sf2Banks.size(), 1u);
    ASSERT_TRUE(engine.sf2PresetZones.count("sf2_0_0"));
    ASSERT_TRUE(engine.sf2PresetZones.count("sf2_128_0"));
    const auto& piano = engine.sf2PresetZones.at("sf2_0_0");
    ASSERT_FALSE(piano.empty());
    // Every zone plays: its sample decodes and its bounds lie inside the buffer.
    for (const SampleZone& z : piano) {
        const SampleRef s = engine.loadOrGetSampleUnlocked(z.sample);
        ASSERT_NE(s, nullptr) << z.sample;
        EXPECT_EQ(s->frames, z.sampleEnd);
        EXPECT_LE(z.loopEnd, s->frames);
        EXPECT_LE(z.keyLow, z.keyHigh);
    }
    EXPECT_FLOAT_EQ(engine.sf2PresetZones.at("sf2_128_0").front().release, 0.30f);
}

}  // namespace
