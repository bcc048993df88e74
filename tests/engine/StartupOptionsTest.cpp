#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/StartupOptions.h"
#include "support/TempDir.h"

namespace {

struct WalkCase {
    std::vector<std::string> args;
    std::string factoryBankDir;
    std::string socketPath;
    bool nullAudio;
    std::string recordPath;
    std::vector<std::string> warnings;
    std::string error;
};

TEST(StartupOptions, ArgumentWalk) {
    const std::string def = "/tmp/Veldrun_Sampler";
    const WalkCase cases[] = {
        {{}, "", def, false, "", {}, ""},
        {{"--factory-bank", "A", "--factory-bank", "B"}, "B", def, false, "", {}, ""},
        {{"--factory-bank", "A", "--factory-bank"}, "A", def, false, "",
         {"option --factory-bank needs a value (ignored)"}, ""},
        {{"--Factory-Bank", "A", "--factory-bank=B", " --factory-bank"}, "B", def, false, "",
         {"unknown option --Factory-Bank (ignored)", "unknown option A (ignored)",
          "unknown option  --factory-bank (ignored)"},
         ""},
        // The value is the next argument whatever it looks like; "=" splits at the first one.
        {{"--factory-bank", "--socket", "x"}, "--socket", def, false, "",
         {"unknown option x (ignored)"}, ""},
        {{"--socket=/t/a=b", "--audio=null", "--record=", "--verbose=1"}, "", "/t/a=b", true, "",
         {"unknown option --verbose=1 (ignored)"}, ""},
        {{"junk", "--socket", "/t/s", "--audio", "null", "--record", "o.wav"}, "", "/t/s", true,
         "o.wav", {"unknown option junk (ignored)"}, ""},
        {{"--audio", "default"}, "", def, false, "", {}, ""},
        {{"--audio", "pulse"}, "", def, false, "", {},
         "unknown --audio value \"pulse\" (choices: default, null)"},
        {{"--socket"}, "", def, false, "", {"option --socket needs a value (ignored)"}, ""},
    };
    for (const WalkCase& c : cases) {
        const StartupOptions o = parseStartupArguments(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        EXPECT_EQ(o.factoryBankDir, c.factoryBankDir) << joined;
        EXPECT_EQ(o.socketPath, c.socketPath) << joined;
        EXPECT_EQ(o.nullAudio, c.nullAudio) << joined;
        EXPECT_EQ(o.recordPath, c.recordPath) << joined;
        EXPECT_EQ(o.warnings, c.warnings) << joined;
        EXPECT_EQ(o.error, c.error) << joined;
    }
    const StartupOptions flags = parseStartupArguments({"--verbose", "--help", "--version"});
    EXPECT_TRUE(flags.verbose && flags.help && flags.version);
}

TEST(FactoryProbe, FirstDirectoryWinsAndRegularFilesAreSkipped) {
    TempDir temp;
    const std::string& root = temp.root;
    std::ofstream(root + "/FactoryBank") << "not a folder";
    mkdir((root + "/second").c_str(), 0755);
    mkdir((root + "/third").c_str(), 0755);
    const std::vector<std::string> candidates = {root + "/FactoryBank", root + "/missing",
                                                 root + "/second", root + "/third"};
    EXPECT_EQ(probeFactoryBankDir(candidates), root + "/second");
    EXPECT_EQ(probeFactoryBankDir({root + "/FactoryBank", root + "/missing"}), "");
}

TEST(StartupOptions, CandidatesAreTheRelativeFoldersThenTheBuiltInOne) {
    const auto candidates = factoryBankCandidates();
    ASSERT_EQ(candidates.size(), 4u);
    EXPECT_EQ(candidates[0], "FactoryBank");
    EXPECT_EQ(candidates[1], "../Resources/FactoryBank");
    EXPECT_EQ(candidates[2], "../../FactoryBank");
    EXPECT_EQ(candidates[3], VELDRUN_BUILTIN_BANK_DIR);
}

TEST(StartupOptions, UserFoldersComeFromHomeElseUserProfile) {
    using V = std::vector<std::string>;
    EXPECT_EQ(userSoundFontFolders("/h", "/p"),
              (V{"/h/Documents/Halvane/Bank Sounds", "/h/Documents/Halvane/SoundFonts"}));
    EXPECT_EQ(userSoundFontFolders(nullptr, "/p"),
              (V{"/p/Documents/Halvane/Bank Sounds", "/p/Documents/Halvane/SoundFonts"}));
    EXPECT_TRUE(userSoundFontFolders(nullptr, nullptr).empty());
}

}  // namespace
