// Scanning a SoundFont folder into the engine: each file is read once by its canonical path,
// a file that did not open is tried again by a later scan, refusals are reported.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/SamplerEngine.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

struct SoundFontScan : ::testing::Test {
    TempDir dir;
    SamplerEngine engine{""};
    std::vector<std::string> diagnostics;
    void SetUp() override {
        engine.diagnosticSink = [this](const std::string& l) { diagnostics.push_back(l); };
    }
    void writeFont(const std::string& relative, const Sf2TestFont& font) {
        ASSERT_TRUE(writeBytes(dir.file(relative), sf2FileBytes(font.lists())));
    }
};

TEST_F(SoundFontScan, AcceptsFontsAndASecondScanParsesNothing) {
    dir.makeDir("Pianos");
    writeFont("Pianos/Grand.SF2", simpleFont("Grand", 0, 0));
    dir.writeText("._Grand.sf2", "resource fork");
    engine.scanSf2Folder(dir.path());
    EXPECT_EQ(engine.soundFonts.banks.size(), 1u);
    EXPECT_EQ(engine.soundFonts.parsedFiles.size(), 2u);
    EXPECT_TRUE(engine.soundFonts.presetZones.count("sf2_mel_grand"));
    // The hidden file is no SoundFont: reported with its path.
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_NE(diagnostics[0].find(dir.file("._Grand.sf2")), std::string::npos) << diagnostics[0];

    // Files changed since are not read again; a new one is.
    dir.writeText("Pianos/Grand.SF2", "gone");
    writeFont("New.sf2", simpleFont("New", 0, 1));
    engine.scanSf2Folder(dir.path());
    EXPECT_EQ(engine.soundFonts.banks.size(), 2u);
    EXPECT_EQ(engine.soundFonts.parsedFiles.size(), 3u);
    EXPECT_EQ(diagnostics.size(), 1u);
    engine.scanSf2Folder(dir.path());
    EXPECT_EQ(engine.soundFonts.banks.size(), 2u);

    engine.scanSf2Folder(dir.file("missing"));
    EXPECT_EQ(diagnostics.size(), 2u);
}

TEST_F(SoundFontScan, EachPathIsOpenedOnceWhateverItsLetterCase) {
    dir.makeDir("Fonts");
    dir.writeText("Fonts/Font.sf2", "not a soundfont at all");
    engine.scanSf2Folder(dir.file("Fonts"));
    EXPECT_TRUE(engine.soundFonts.banks.empty());
    // Replaced by a valid SoundFont: still ignored, under either spelling of its name.
    writeFont("Fonts/Font.sf2", simpleFont("P", 0, 0));
    engine.scanSf2Folder(dir.file("Fonts"));
    ASSERT_EQ(std::rename(dir.file("Fonts/Font.sf2").c_str(), dir.file("Fonts/FONT.SF2").c_str()),
              0);
    engine.scanSf2Folder(dir.file("Fonts"));
    EXPECT_TRUE(engine.soundFonts.banks.empty());
    EXPECT_EQ(engine.soundFonts.parsedFiles.size(), 1u);
    EXPECT_EQ(diagnostics.size(), 1u);

    // A valid file scanned twice is accepted once.
    dir.makeDir("Good");
    writeFont("Good/good.sf2", simpleFont("P", 0, 0));
    engine.scanSf2Folder(dir.file("Good"));
    engine.scanSf2Folder(dir.file("Good"));
    EXPECT_EQ(engine.soundFonts.banks.size(), 1u);
}

TEST_F(SoundFontScan, AFileThatDoesNotOpenIsRetriedLater) {
    // A FIFO is not opened for reading: nothing is recorded of it.
    ASSERT_EQ(::mkfifo(dir.file("later.sf2").c_str(), 0600), 0);
    engine.scanSf2Folder(dir.path());
    EXPECT_TRUE(engine.soundFonts.parsedFiles.empty());
    EXPECT_EQ(diagnostics.size(), 1u);
    ASSERT_EQ(std::remove(dir.file("later.sf2").c_str()), 0);
    writeFont("later.sf2", simpleFont("P", 0, 0));
    engine.scanSf2Folder(dir.path());
    EXPECT_EQ(engine.soundFonts.banks.size(), 1u);
}

}  // namespace
