#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/StartupOptions.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

struct WalkCase {
    std::vector<std::string> args;
    std::string factoryBankDir;
    std::string socketPath;
    AudioApiChoice audio;
    std::string recordPath;
    std::vector<std::string> warnings;
    std::string error;
};

TEST(StartupOptions, ArgumentWalk) {
    const std::string def = "/tmp/Veldrun_Sampler";
    const WalkCase cases[] = {
        {{}, "", def, AudioApiChoice::Default, "", {}, ""},
        {{"--factory-bank", "A", "--factory-bank", "B"}, "B", def, AudioApiChoice::Default, "", {}, ""},
        {{"--factory-bank", "A", "--factory-bank"}, "A", def, AudioApiChoice::Default, "",
         {"option --factory-bank needs a value (ignored)"}, ""},
        {{"--Factory-Bank", "A", "--factory-bank=B", " --factory-bank"}, "B", def, AudioApiChoice::Default, "",
         {"unknown option --Factory-Bank (ignored)", "unknown option A (ignored)",
          "unknown option  --factory-bank (ignored)"},
         ""},
        // The value is the next argument whatever it looks like; "=" splits at the first one.
        {{"--factory-bank", "--socket", "x"}, "--socket", def, AudioApiChoice::Default, "",
         {"unknown option x (ignored)"}, ""},
        {{"--socket=/t/a=b", "--audio=null", "--record=", "--verbose=1"}, "", "/t/a=b", AudioApiChoice::Null, "",
         {"unknown option --verbose=1 (ignored)"}, ""},
        {{"junk", "--socket", "/t/s", "--audio", "null", "--record", "o.wav"}, "", "/t/s", AudioApiChoice::Null,
         "o.wav", {"unknown option junk (ignored)"}, ""},
        {{"--audio", "default"}, "", def, AudioApiChoice::Default, "", {}, ""},
        {{"--audio", "pulse"}, "", def, AudioApiChoice::Default, "", {},
         "unknown --audio value \"pulse\" (choices: default, alsa, jack, null)"},
        {{"--socket"}, "", def, AudioApiChoice::Default, "", {"option --socket needs a value (ignored)"}, ""},
    };
    for (const WalkCase& c : cases) {
        const StartupOptions o = parseStartupArguments(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        EXPECT_EQ(o.factoryBankDir, c.factoryBankDir) << joined;
        EXPECT_EQ(o.socketPath, c.socketPath) << joined;
        EXPECT_EQ(o.audio, c.audio) << joined;
        EXPECT_EQ(o.recordPath, c.recordPath) << joined;
        EXPECT_EQ(o.warnings, c.warnings) << joined;
        EXPECT_EQ(o.error, c.error) << joined;
    }
    const StartupOptions flags = parseStartupArguments({"--verbose", "--help", "--version"});
    EXPECT_TRUE(flags.verbose && flags.help && flags.version);
}

TEST(StartupOptions, StudioOptions) {
    const struct {
        std::vector<std::string> args;
        AudioApiChoice audio;
        int rate, period;
        bool midi;
        std::string midiPort;
        MidiApiChoice midiApi;
        std::string error;
    } cases[] = {
        {{}, AudioApiChoice::Default, 0, 128, false, "", MidiApiChoice::Default, ""},
        {{"--audio=jack", "--rate", "48000", "--period=64", "--midi", "--midi-api", "jack"},
         AudioApiChoice::Jack, 48000, 64, true, "", MidiApiChoice::Jack, ""},
        // PORT is the next argument unless it is an option.
        {{"--midi", "USB Keyboard", "--audio", "alsa"}, AudioApiChoice::Alsa, 0, 128, true,
         "USB Keyboard", MidiApiChoice::Default, ""},
        {{"--midi=2", "--period", "1024", "--midi-api=alsa"}, AudioApiChoice::Default, 0, 1024,
         true, "2", MidiApiChoice::Alsa, ""},
        {{"--period", "7"}, AudioApiChoice::Default, 0, 7, false, "", MidiApiChoice::Default,
         "--period must be a whole number of frames from 32 to 1024, not \"7\""},
        {{"--period", "+64"}, AudioApiChoice::Default, 0, 128, false, "", MidiApiChoice::Default,
         "--period must be a whole number of frames from 32 to 1024, not \"+64\""},
        {{"--rate", "44.1k"}, AudioApiChoice::Default, 0, 128, false, "", MidiApiChoice::Default,
         "--rate must be a whole number of Hz from 8000 to 192000, not \"44.1k\""},
        {{"--midi-api", "oss", "--audio", "pulse"}, AudioApiChoice::Default, 0, 128, false, "",
         MidiApiChoice::Default, "unknown --audio value \"pulse\" (choices: default, alsa, jack, null)"},
        {{"--midi-api", "oss"}, AudioApiChoice::Default, 0, 128, false, "", MidiApiChoice::Default,
         "unknown --midi-api value \"oss\" (choices: alsa, jack)"},
    };
    for (const auto& c : cases) {
        const StartupOptions o = parseStartupArguments(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        EXPECT_EQ(o.error, c.error) << joined;
        if (!c.error.empty()) continue;
        EXPECT_EQ(o.audio, c.audio) << joined;
        EXPECT_EQ(o.rate, c.rate) << joined;
        EXPECT_EQ(o.periodFrames, c.period) << joined;
        EXPECT_EQ(o.midi, c.midi) << joined;
        EXPECT_EQ(o.midiPort, c.midiPort) << joined;
        EXPECT_EQ(o.midiApi, c.midiApi) << joined;
        EXPECT_TRUE(o.warnings.empty()) << joined;
    }
    const StartupOptions lists = parseStartupArguments({"--list-devices", "--list-midi", "--live-voice", "Pad"});
    EXPECT_TRUE(lists.listDevices && lists.listMidi);
    EXPECT_EQ(lists.liveVoice, "Pad");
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
