// Finding SoundFont files in folders: names, depth, links.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "banks/Sf2Scan.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// Builds small folder trees in a temporary folder, scans them and compares the reported paths with
// the expected ones. The scan hands each path to a callback, and this helper gathers and sorts
// them, so tests that go through it say nothing about order. The order test calls the scan
// directly for that reason.
std::vector<std::string> found(const std::string& folder) {
    std::vector<std::string> paths;
    scanSf2Dir(folder, 0, [&](const std::string& p) { paths.push_back(p); });
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(Sf2Scan, TakesDotSf2AndDotSf3InAnyCaseAndNothingElse) {
    TempDir dir;
    for (const char* name : {"Piano.SF2", "piano.sf2", "._Piano.sf2", ".sf2", "a.Sf2",
                             "piano.sf2.bak", "piano.sf3", "Organ.SF3", ".sf3", "piano.sf4",
                             "sf2", "notes.txt"})
        dir.writeText(name, "x");
    const std::string r = dir.path() + "/";
    // A name that is only an extension, such as .sf2, is not taken, while ._Piano.sf2 is, so a
    // leading dot alone does not rule a file out. The list is in byte order: '.', then capitals,
    // then small letters.
    EXPECT_EQ(found(dir.path()),
              (std::vector<std::string>{r + "._Piano.sf2", r + "Organ.SF3", r + "Piano.SF2",
                                        r + "a.Sf2", r + "piano.sf2", r + "piano.sf3"}));
}

TEST(Sf2Scan, HandsFontsOverInSortedPathOrder) {
    TempDir dir;
    // Written out of order, so that the directory's own listing order cannot pass for sorted.
    for (const char* name : {"b.sf2", "sub/a.sf3", "a.sf2", "B.sf2", "sub/0.sf2", "a.sf2x/c.sf2"})
        dir.writeText(name, "x");
    std::vector<std::string> paths;
    scanSf2Dir(dir.path(), 0, [&](const std::string& p) { paths.push_back(p); });
    const std::string r = dir.path() + "/";
    // The whole path is compared byte by byte: 'B' comes before 'a', and a.sf2 comes before
    // a.sf2x/c.sf2 because it is a prefix of it. Folders are therefore mixed in among the files,
    // not listed after them.
    EXPECT_EQ(paths, (std::vector<std::string>{r + "B.sf2", r + "a.sf2", r + "a.sf2x/c.sf2",
                                               r + "b.sf2", r + "sub/0.sf2", r + "sub/a.sf3"}));
}

TEST(Sf2Scan, GoesThreeFoldersDeepAndFollowsLinks) {
    TempDir dir;
    dir.writeText("a/b/c/deep3.sf2", "x");
    // The scanned folder is depth 0, so a, b and c are depths 1 to 3 and d would be depth 4, one
    // past the last folder read.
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
    // The same file counts once for each path that reaches it: top.sf2 and linked.sf2 twice each,
    // deep3.sf2 once.
    EXPECT_EQ(paths.size(), 5u);
    EXPECT_FALSE(has("broken.sf2"));
}

TEST(Sf2Scan, TrailingSlashDoublesItAndMissingFoldersDoNothing) {
    TempDir dir;
    dir.writeText("x.sf2", "x");
    // The name is joined on with a slash of its own, so a slash already there stays and the path
    // has two.
    EXPECT_EQ(found(dir.path() + "/"), std::vector<std::string>{dir.path() + "//x.sf2"});
    EXPECT_TRUE(found("").empty());
    EXPECT_TRUE(found(dir.file("missing")).empty());
    EXPECT_TRUE(found(dir.file("x.sf2")).empty());  // a file is no folder
}

}  // namespace
