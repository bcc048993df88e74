// Fonts named by path: a folder's fonts are read in sorted path order and the font read last
// wins a bank:program (as LIST_PRESETS shows it); a path that is missing, a folder where a
// file was asked for, or a file that is not a font is refused with the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/SamplerEngine.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// The file name of the font that serves bank:program, as LIST_PRESETS names it; "" when none.
std::string fontServing(SamplerEngine& engine, int bank, int program) {
    const SoundFontPresetSnapshot snapshot = engine.soundFontPresetSnapshot();
    for (const Sf2PresetListing& p : snapshot.presets) {
        if (p.bank != bank || p.program != program) continue;
        const std::string& path = snapshot.fonts.at(static_cast<size_t>(p.fontIndex))->path;
        return path.substr(path.rfind('/') + 1);
    }
    return "";
}

void writeFont(const TempDir& dir, const std::string& name, uint16_t program) {
    ASSERT_TRUE(writeBytes(dir.file(name), sf2FileBytes(simpleFont("P", 0, program).lists())));
}

TEST(SoundFontPaths, FolderFontsReadInSortedOrderAndTheLastReadWins) {
    TempDir dir;
    dir.makeDir("fonts/sub");
    // Written last-first: the listing order of the folder is not the sorted one.
    writeFont(dir, "fonts/z.sf2", 1);
    writeFont(dir, "fonts/sub/c.sf2", 0);
    writeFont(dir, "fonts/b.sf3", 0);
    writeFont(dir, "fonts/a.sf2", 0);
    writeFont(dir, "fonts/y.sf2", 1);
    SamplerEngine engine("");
    EXPECT_EQ(engine.loadSoundFontPath(dir.file("fonts"), true), "");
    EXPECT_EQ(fontServing(engine, 0, 0), "c.sf2");  // a.sf2 < b.sf3 < sub/c.sf2
    EXPECT_EQ(fontServing(engine, 0, 1), "z.sf2");
    // A font named after the folder wins over it; a font read before is not read again.
    writeFont(dir, "extra.sf2", 0);
    EXPECT_EQ(engine.loadSoundFontPath(dir.file("extra.sf2"), false), "");
    EXPECT_EQ(engine.loadSoundFontPath(dir.file("fonts/a.sf2"), true), "");
    EXPECT_EQ(fontServing(engine, 0, 0), "extra.sf2");
}

TEST(SoundFontPaths, PathsThatAreNoFontAreRefusedWithTheReason) {
    TempDir dir;
    dir.makeDir("folder");
    dir.writeText("notes.sf2", "not a font");
    writeFont(dir, "good.sf2", 0);
    struct Case {
        const char* path;
        bool folderAllowed;
        const char* reason;  // nullptr: read
    } cases[] = {
        {"missing.sf2", false, "No such file or directory"},
        {"missing", true, "No such file or directory"},
        {"folder", false, "a folder, not a SoundFont file"},
        {"notes.sf2", false, "not a RIFF sfbk file"},
        {"folder", true, nullptr},
        {"good.sf2", true, nullptr},  // a font file where a folder may stand
    };
    SamplerEngine engine("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string why = engine.loadSoundFontPath(dir.file(c.path), c.folderAllowed);
        if (!c.reason) {
            EXPECT_EQ(why, "");
            continue;
        }
        EXPECT_EQ(why.rfind(dir.file(c.path), 0), 0u) << why;  // starts with the path
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    EXPECT_EQ(fontServing(engine, 0, 0), "good.sf2");
}

// A font refused once (here by a folder scan) is not read again, but naming it again says why
// again (veldrun-sampler prints it for --sf2), where a rescan of its folder stays quiet.
TEST(SoundFontPaths, AFontRefusedOnceIsRefusedAgainWithItsReason) {
    TempDir dir;
    dir.makeDir("fonts");
    dir.writeText("fonts/notes.sf2", "not a font");
    SamplerEngine engine("");
    std::vector<std::string> reports;
    engine.diagnosticSink = [&](const std::string& l) { reports.push_back(l); };
    for (int scan = 0; scan < 2; ++scan)
        EXPECT_EQ(engine.loadSoundFontPath(dir.file("fonts"), true), "");
    ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(reports);
    EXPECT_NE(reports[0].find("not a RIFF sfbk file"), std::string::npos) << reports[0];
    for (int naming = 0; naming < 2; ++naming) {
        const std::string why = engine.loadSoundFontPath(dir.file("fonts/notes.sf2"), false);
        EXPECT_EQ(why.rfind(dir.file("fonts/notes.sf2"), 0), 0u) << why;
        EXPECT_NE(why.find("not a RIFF sfbk file"), std::string::npos) << why;
    }
    EXPECT_EQ(engine.soundFonts.parsedFiles.size(), 1u) << "the file is read once";
}

}  // namespace
