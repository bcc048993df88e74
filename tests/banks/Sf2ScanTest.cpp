// Finding SoundFont files in folders: names, depth, links, repeated scans.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "banks/Sf2Scan.h"
#include "engine/SamplerEngine.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

std::vector<std::string> found(const std::string& folder) {
    std::vector<std::string> paths;
    scanSf2Dir(folder, 0, [&](const std::string& p) { paths.push_back(p); });
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(Sf2Scan, TakesDotSf2InAnyCaseAndNothingElse) {
    TempDir dir;
    for (const char* name : {"Piano.SF2", "piano.sf2", "._Piano.sf2", ".sf2", "a.Sf2",
                             "piano.sf2.bak", "piano.sf3", "sf2", "notes.txt"})
        dir.writeText(name, "x");
    const std::string r = dir.path() + "/";
    EXPECT_EQ(found(dir.path()),
              (std::vector<std::string>{r + "._Piano.sf2", r + "Piano.SF2", r + "a.Sf2",
                                        r + "piano.sf2"}));
}

TEST(Sf2Scan, GoesThreeFoldersDeepAndFollowsLinks) {
    TempDir dir;
    dir.writeText("a/b/c/deep3.sf2", "x");
    dir.writeText("a/b/c/d/deep4.sf2", "x");
    dir.writeText("a/top.sf2", "x");
    dir.writeText("other/linked.sf2", "x");
    ASSERT_EQ(::symlink(dir.file("other").c_str(), dir.file("a/link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("a").c_str(), dir.file("a/b/loop").c_str()), 0);  // a cycle
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("broken.sf2").c_str()), 0);
    const auto paths = found(dir.path());
    const auto has = [&](const std::string& p) {
        return std::find(paths.begin(), paths.end(), dir.file(p)) != paths.end();
    };
    EXPECT_TRUE(has("a/b/c/deep3.sf2"));
    EXPECT_FALSE(has("a/b/c/d/deep4.sf2"));
    EXPECT_TRUE(has("a/link/linked.sf2"));
    EXPECT_TRUE(has("other/linked.sf2"));
    // Through the cycle: a/b/loop is folder a again, at depth 3; its sub-folders are not read.
    EXPECT_TRUE(has("a/b/loop/top.sf2"));
    EXPECT_FALSE(has("a/b/loop/link/linked.sf2"));
    EXPECT_EQ(paths.size(), 5u);
    EXPECT_FALSE(has("broken.sf2"));
}

TEST(Sf2Scan, TrailingSlashDoublesItAndMissingFoldersDoNothing) {
    TempDir dir;
    dir.writeText("x.sf2", "x");
    EXPECT_EQ(found(dir.path() + "/"), std::vector<std::string>{dir.path() + "//x.sf2"});
    EXPECT_TRUE(found("").empty());
    EXPECT_TRUE(found(dir.file("missing")).empty());
    EXPECT_TRUE(found(dir.file("x.sf2")).empty());  // a file is no folder
}

TEST(Sf2Scan, EngineScanAcceptsFontsAndASecondScanParsesNothing) {
    TempDir dir;
    ASSERT_TRUE(writeBytes(dir.makeDir("Pianos") + "/Grand.SF2",
                           sf2FileBytes(simpleFont("Grand", 0, 0).lists())));
    dir.writeText("._Grand.sf2", "resource fork");
    SamplerEngine engine{""};
    std::vector<std::string> diagnostics;
    engine.diagnosticSink = [&](const std::string& l) { diagnostics.push_back(l); };
    engine.scanSf2DirRecursiveUnlocked(dir.path(), 0);
    EXPECT_EQ(engine.sf2Banks.size(), 1u);
    EXPECT_EQ(engine.sf2ParsedFiles.size(), 2u);
    EXPECT_TRUE(engine.sf2PresetZones.count("sf2_mel_grand"));
    EXPECT_EQ(diagnostics.size(), 1u);  // the hidden file is no SoundFont

    // Files changed since are not read again; a new one is.
    dir.writeText("Pianos/Grand.SF2", "gone");
    ASSERT_TRUE(writeBytes(dir.file("New.sf2"), sf2FileBytes(simpleFont("New", 0, 1).lists())));
    engine.scanSf2DirRecursiveUnlocked(dir.path(), 0);
    EXPECT_EQ(engine.sf2Banks.size(), 2u);
    EXPECT_EQ(engine.sf2ParsedFiles.size(), 3u);
    EXPECT_EQ(diagnostics.size(), 1u);
    engine.scanSf2DirRecursiveUnlocked(dir.path(), 0);
    EXPECT_EQ(engine.sf2Banks.size(), 2u);

    engine.scanSf2DirRecursiveUnlocked(dir.file("missing"), 0);
    EXPECT_EQ(diagnostics.size(), 2u);
}

}  // namespace
