// Files that are not what their names say — FIFOs, devices, huge or endless files, FLAC
// bombs, SoundFonts that flatten into huge tables — are refused at once, reported under
// --verbose, and the engine plays on; a damaged FLAC file plays what decodes and is reported.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/DispatchCommandLine.h"
#include "engine/SamplerEngine.h"
#include "base/Limits.h"
#include "support/FlacWriter.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// SetUp writes the bank but does not load it. A test first adds its hostile file and then sends
// SET_JSON_DIR, so the bad file is already there when the folder is indexed; toneStillPlays works
// only after that command.
struct HostileFiles : ::testing::Test {
    TempDir dir;
    SamplerEngine engine{""};
    std::vector<std::string> diagnostics;

    void SetUp() override {
        engine.diagnosticSink = [this](const std::string& l) { diagnostics.push_back(l); };
        // A bank whose voice "Tone" plays a good sample.
        dir.writeText("Bank/Tone.json", R"({"name": "Tone", "zones": [{"sample": "tone.flac"}]})");
        dir.makeDir("Bank/Samples");
        ASSERT_TRUE(writeSineFlac(dir.file("Bank/Samples/tone.flac"), 440.0, 44100, 0.5));
    }

    // Both texts must occur in the same line, in either order, so a reason given for one file
    // cannot vouch for another. The list is not cleared during a test, so lines from earlier
    // commands count too.
    bool reported(const std::string& a, const std::string& b = "") const {
        return std::any_of(diagnostics.begin(), diagnostics.end(), [&](const std::string& l) {
            return l.find(a) != std::string::npos && l.find(b) != std::string::npos;
        });
    }

    // The peak of a quarter second rendered after line.
    float peakAfter(const std::string& line) {
        // Nothing silences the engine between calls, so a voice still sounding from an earlier
        // line would add to this peak. That is why the tests check for exact silence before they
        // play the good tone.
        dispatchCommandLine(engine, line);
        std::vector<float> out(2 * 1024);
        float peak = 0.0f;
        // 11 blocks of 1024 frames are 11 264 frames, about 0.255 s at 44.1 kHz; the buffer holds
        // two floats per frame.
        for (int block = 0; block < 11; ++block) {
            engine.renderAudioBlock(out.data(), 1024);
            for (float v : out) peak = std::max(peak, std::fabs(v));
        }
        return peak;
    }

    float toneStillPlays() { return peakAfter("VOICE|5|Tone|69|100|0.5|1.0|0|0|0"); }
};

// Creates missing parent folders itself. No process opens the other end, so a plain blocking open
// for reading would hang the test. A failed assertion here leaves only this function, not the
// calling test.
void makeFifo(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

struct IndexCase {
    const char* name;
    // A plain function pointer, so only lambdas without captures fit, beside makeFifo itself.
    void (*make)(const std::string& path);
    const char* reason;
};

const IndexCase kIndexCases[] = {
    {"LinkToDevZero",
     [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }, "device"},
    {"Fifo", makeFifo, "FIFO"},
    {"OverTheSizeCap",
     [](const std::string& p) {
         // resize_file needs an existing file, so an empty one comes first. One byte over the cap
         // tests the limit right at its edge.
         ASSERT_TRUE(writeBytes(p, ""));
         std::filesystem::resize_file(p, veldrun::kMaxManifestFileBytes + 1);  // sparse
     },
     "larger than"},
};

// HostileFiles is already a ::testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class HostileBankIndex : public HostileFiles, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(HostileBankIndex, IsSkippedAndTheBankStillPlays) {
    const std::string index = dir.file("Bank/bank-index.json");
    GetParam().make(index);
    dispatchCommandLine(engine, "SET_JSON_DIR|" + dir.file("Bank"));
    EXPECT_TRUE(reported("bank index not read", GetParam().reason));
    EXPECT_TRUE(reported(index));
    EXPECT_GT(toneStillPlays(), 0.1f);
}

// The case name ends the test name, as in
// Files/HostileBankIndex.IsSkippedAndTheBankStillPlays/Fifo, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, HostileBankIndex, ::testing::ValuesIn(kIndexCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileFiles, FifoSampleAndManifestAreSkipped) {
    makeFifo(dir.file("Bank/Samples/pipe.flac"));
    makeFifo(dir.file("Bank/Fifo.json"));
    dir.writeText("Bank/Piped.json", R"({"name": "Piped", "zones": [{"sample": "pipe.flac"}]})");
    dispatchCommandLine(engine, "SET_JSON_DIR|" + dir.file("Bank"));
    EXPECT_EQ(peakAfter("ZONE|5|pipe.flac|1|0|0|0|0|0.5|0.25|0.8|0|0"), 0.0f);
    EXPECT_TRUE(reported("FIFO", "pipe.flac"));
    // Reaches the same FIFO through a manifest: Piped.json itself is readable, and only the sample
    // its zone names is refused.
    EXPECT_EQ(peakAfter("VOICE|5|Piped|60|100|0.5|1.0|0|0|0"), 0.0f);
    EXPECT_EQ(peakAfter("VOICE|5|Fifo|60|100|0.5|1.0|0|0|0"), 0.0f);
    EXPECT_TRUE(reported("FIFO", "Fifo.json"));
    EXPECT_GT(toneStillPlays(), 0.1f);
}

TEST_F(HostileFiles, ManifestOverTheSizeCapIsSkipped) {
    const std::string big = dir.writeText("Bank/Big.json", "");
    std::filesystem::resize_file(big, veldrun::kMaxManifestFileBytes + 1);  // sparse
    dispatchCommandLine(engine, "SET_JSON_DIR|" + dir.file("Bank"));
    EXPECT_EQ(peakAfter("VOICE|5|Big|60|100|0.5|1.0|0|0|0"), 0.0f);
    EXPECT_TRUE(reported("larger than", "Big.json"));
    EXPECT_GT(toneStillPlays(), 0.1f);
}

TEST_F(HostileFiles, FifoSoundFontIsSkippedAndTheOtherFontLoads) {
    // Also creates the Fonts folder that good.sf2 is written to next.
    makeFifo(dir.file("Fonts/x.sf2"));
    ASSERT_TRUE(writeBytes(dir.file("Fonts/good.sf2"),
                           sf2FileBytes(simpleFont("Organ", 0, 0, 2000).lists())));
    dispatchCommandLine(engine, "SET_SF2_DIR|" + dir.file("Fonts"));
    EXPECT_TRUE(reported("FIFO", "x.sf2"));
    EXPECT_EQ(engine.soundFonts.banks.size(), 1u);
    EXPECT_GT(peakAfter("VOICE|5|SF2:0:0:Organ|60|100|0.5|1.0|0|0|0"), 0.01f);
}

TEST_F(HostileFiles, FlacBombIsRefusedBeforeItIsDecoded) {
    // 1760 frames of 65 535 samples (24 KB) would decode to more than the frame cap.
    const uint32_t frames = static_cast<uint32_t>(veldrun::kMaxSampleFrames / 65535 + 2);
    ASSERT_TRUE(writeConstantFlac(dir.file("Bank/Samples/bomb.flac"), frames, 1000,
                                  uint64_t{frames} * 65535));
    // A total of 0 in a FLAC header means the length is unknown, so this file cannot be refused by
    // its declared length as bomb.flac can.
    ASSERT_TRUE(writeConstantFlac(dir.file("Bank/Samples/hidden.flac"), frames, 1000, 0));
    dispatchCommandLine(engine, "SET_JSON_DIR|" + dir.file("Bank"));
    const uint64_t heldBefore = decodedSampleMemory().chargedBytes();
    EXPECT_EQ(peakAfter("ZONE|5|bomb.flac|1|0|0|0|0|0.5|0.25|0.8|0|0"), 0.0f);
    EXPECT_EQ(peakAfter("ZONE|5|hidden.flac|1|0|0|0|0|0.5|0.25|0.8|0|0"), 0.0f);
    EXPECT_TRUE(reported("longer than", "bomb.flac"));
    EXPECT_TRUE(reported("longer than", "hidden.flac"));
    // Compared with the earlier reading because the counter need not start at zero. It has to come
    // before toneStillPlays, which decodes a good sample.
    EXPECT_EQ(decodedSampleMemory().chargedBytes(), heldBefore);
    EXPECT_GT(toneStillPlays(), 0.1f);
}

TEST_F(HostileFiles, DamagedSampleIsReportedOnceAndPlaysWhatDecodes) {
    const std::string clean = dir.file("clean.flac");
    ASSERT_TRUE(writeSineFlac(clean, 440.0, 20000, 0.5));
    std::ifstream in(clean, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // XOR with a nonzero value changes the byte whatever it was, so the damage is certain; the
    // middle of the file lies in the audio frames, past the header.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);  // one frame
    const std::string path = dir.writeText("Bank/Samples/dmg.flac", bytes);
    dispatchCommandLine(engine, "SET_JSON_DIR|" + dir.file("Bank"));
    // The second play would add another report if one were made for each play; the count below
    // must stay at one.
    for (int play = 0; play < 2; ++play)
        EXPECT_GT(peakAfter("ZONE|5|dmg.flac|1|0|0|0|0|0.5|0.25|0.8|0|0"), 0.1f);
    EXPECT_EQ(std::count_if(diagnostics.begin(), diagnostics.end(),
                            [](const std::string& l) { return l.find("damage") != std::string::npos; }),
              1);
    EXPECT_TRUE(reported(path, "1 frames skipped"));
}

TEST_F(HostileFiles, FontFlatteningPastTheZoneCapIsRefused) {
    // 17 presets of one 65 535-zone instrument: 1 114 095 zones from a 0.5 MB file.
    Sf2TestFont font = simpleFont("Huge", 0, 0, 200);
    // Each bag is one zone playing sample 0. The presets below all point at this one instrument,
    // so the file stays small while the flattened table grows with every preset.
    font.instruments[0].bags.assign(65535, {gen(sf2gen::kSampleId, 0)});
    font.presets.clear();
    for (uint16_t p = 0; p < 17; ++p)
        font.presets.push_back({"Huge" + std::to_string(p), p, 0, {{gen(sf2gen::kInstrument, 0)}}});
    // Guards the premise: if the cap were raised past 1 114 095, the test would stop here instead
    // of blaming the loader.
    ASSERT_GT(17u * 65535u, veldrun::kMaxSf2ZonesPerFont);
    dir.makeDir("Fonts");
    ASSERT_TRUE(writeBytes(dir.file("Fonts/huge.sf2"), sf2FileBytes(font.lists())));
    ASSERT_TRUE(writeBytes(dir.file("Fonts/organ.sf2"),
                           sf2FileBytes(simpleFont("Organ", 0, 1, 2000).lists())));
    dispatchCommandLine(engine, "SET_SF2_DIR|" + dir.file("Fonts"));
    EXPECT_TRUE(reported("more than " + std::to_string(veldrun::kMaxSf2ZonesPerFont) + " zones", "huge.sf2"));
    EXPECT_EQ(engine.soundFonts.banks.size(), 1u);
    // Only Huge0 sits at 0:0, since Organ is at 0:1, so an entry here could only be left over from
    // the refused font.
    EXPECT_EQ(engine.soundFonts.presetZones.count("sf2_0_0"), 0u);
    EXPECT_GT(peakAfter("VOICE|5|SF2:0:1:Organ|60|100|0.5|1.0|0|0|0"), 0.01f);
}

TEST_F(HostileFiles, OneFontThroughTwoSpellingsIsOneBank) {
    dir.makeDir("Fonts");
    ASSERT_TRUE(writeBytes(dir.file("Fonts/good.sf2"),
                           sf2FileBytes(simpleFont("Organ", 0, 0, 2000).lists())));
    std::filesystem::create_directory_symlink(dir.file("Fonts"), dir.file("Link"));
    // The spellings are joined as plain text so that the dots and the link reach the engine
    // unresolved.
    for (const std::string folder : {"Fonts", "./Fonts", "Fonts/.", "Link", "Fonts/../Fonts"})
        dispatchCommandLine(engine, "SET_SF2_DIR|" + dir.path() + "/" + folder);
    EXPECT_EQ(engine.soundFonts.banks.size(), 1u);
    EXPECT_GT(peakAfter("VOICE|5|SF2:0:0:Organ|60|100|0.5|1.0|0|0|0"), 0.01f);
    // Five loads leave one cached sample, not one for each spelling.
    EXPECT_EQ(engine.samples.cache.size(), 1u);
}

}  // namespace
