/*
 * Checks how start-up settings are gathered from command-line words and settings-file lines, and
 * which folders are tried for banks, SoundFonts and the settings file. The parsers are driven by
 * tables of cases: each row's error text is checked first, and the resulting values count only
 * where no error is expected. Both sources fill a StartupOptions, the settings file through the
 * table that startupOptionTable builds for one such object. The folder tests pass home and XDG
 * values in as arguments, so the expected paths do not depend on the machine's environment; the
 * probe test needs real entries on disk and makes them in a temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/ConfigFile.h"
#include "engine/StartupOptions.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// One command line and its expected result. When error is set, the four values before it are not
// compared.
struct WalkCase {
    std::vector<std::string> args;
    std::string factoryBankDir;
    std::string socketPath;
    AudioApiChoice audio;
    std::string recordPath;
    std::string error;
};

// A value may be the next word or follow an equals sign. Only the first equals sign splits, so
// --socket=/t/a=b gives the path /t/a=b. A repeated option keeps its last value: A, then B, gives
// B.
TEST(StartupOptions, ArgumentWalk) {
    const std::string def = "/tmp/Veldrun_Sampler";
    const WalkCase cases[] = {
        {{}, "", def, AudioApiChoice::Default, "", ""},
        {{"--factory-bank", "A", "--factory-bank", "B"}, "B", def, AudioApiChoice::Default, "", ""},
        {{"--socket=/t/a=b", "--audio=null", "--record", "o.wav"}, "", "/t/a=b", AudioApiChoice::Null,
         "o.wav", ""},
        {{"--audio", "default"}, "", def, AudioApiChoice::Default, "", ""},
        // Unknown options, missing values and stray words stop start-up instead of being skipped.
        {{"--sokcet", "/t/x"}, "", def, AudioApiChoice::Default, "", "unknown option --sokcet"},
        {{"--socket"}, "", def, AudioApiChoice::Default, "", "--socket needs a value (PATH)"},
        {{"junk"}, "", def, AudioApiChoice::Default, "", "unexpected argument \"junk\""},
        {{"--verbose=1"}, "", def, AudioApiChoice::Default, "", "--verbose takes no value"},
        {{"--audio", "pulse"}, "", def, AudioApiChoice::Default, "",
         "--audio must be one of default, alsa, jack, null, not \"pulse\""},
    };
    for (const WalkCase& c : cases) {
        const StartupOptions o = parseStartupArguments(c.args);
        // The brackets show where each argument begins and ends, so a failure tells one word with
        // a space from two words.
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        EXPECT_EQ(o.error, c.error) << joined;
        if (!c.error.empty()) continue;
        EXPECT_EQ(o.factoryBankDir, c.factoryBankDir) << joined;
        EXPECT_EQ(o.socketPath, c.socketPath) << joined;
        EXPECT_EQ(o.audio, c.audio) << joined;
        EXPECT_EQ(o.recordPath, c.recordPath) << joined;
    }
    EXPECT_TRUE(parseStartupArguments({"--verbose", "-h"}).help);
    EXPECT_TRUE(parseStartupArguments({"-V"}).version);
}

TEST(StartupOptions, StudioOptions) {
    // Expected values for the audio and MIDI options. With nothing given, the rate stays 0 and the
    // period 128. A bad number is refused rather than clamped or read in part: 7 is below 32, +64
    // carries a sign and 44.1k has a tail. Where two options are bad, as in the last row, the
    // message is about the first.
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
         MidiApiChoice::Default, "--midi-api must be one of alsa, jack, not \"oss\""},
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
    }
    const StartupOptions lists = parseStartupArguments({"--list-devices", "--list-midi", "--live-voice", "Pad"});
    EXPECT_TRUE(lists.listDevices && lists.listMidi);
    EXPECT_EQ(lists.liveVoice, "Pad");
}

// The order of the candidates decides: the plain file and the missing path are passed over, then
// second is taken although third exists too.
TEST(FactoryProbe, FirstDirectoryWinsAndRegularFilesAreSkipped) {
    TempDir temp;
    const std::string& root = temp.root;
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // probe looks at it.
    std::ofstream(root + "/FactoryBank") << "not a folder";
    mkdir((root + "/second").c_str(), 0755);
    mkdir((root + "/third").c_str(), 0755);
    const std::vector<std::string> candidates = {root + "/FactoryBank", root + "/missing",
                                                 root + "/second", root + "/third"};
    EXPECT_EQ(probeFactoryBankDir(candidates), root + "/second");
    // With no directory among the candidates the answer is an empty string.
    EXPECT_EQ(probeFactoryBankDir({root + "/FactoryBank", root + "/missing"}), "");
}

TEST(StartupOptions, CandidatesAreTheRelativeFoldersThenTheBuiltInOne) {
    const auto candidates = factoryBankCandidates();
    // Stops the test on a wrong count, since the lines below index up to 4.
    ASSERT_EQ(candidates.size(), 5u);
    EXPECT_EQ(candidates[0], "FactoryBank");
    EXPECT_EQ(candidates[1], "../Resources/FactoryBank");
    EXPECT_EQ(candidates[2], "../../FactoryBank");
    // Beside the running program: PREFIX/bin/x finds PREFIX/share/veldrun/FactoryBank.
    const std::string installed = "/../share/veldrun/FactoryBank";
    // rfind from position 0 can match only at the start, so this is a prefix test. With the suffix
    // test below it leaves the folders in between unchecked.
    EXPECT_EQ(candidates[3].rfind(std::string(VELDRUN_BINARY_DIR) + "/", 0), 0u) << candidates[3];
    EXPECT_EQ(candidates[3].substr(candidates[3].size() - installed.size()), installed);
    EXPECT_EQ(candidates[4], VELDRUN_BUILTIN_BANK_DIR);
}

// The first argument wins over the second when both are given. With neither, the list is empty
// rather than holding paths without a base.
TEST(StartupOptions, UserFoldersComeFromHomeElseUserProfile) {
    using V = std::vector<std::string>;
    EXPECT_EQ(userSoundFontFolders("/h", "/p"),
              (V{"/h/Documents/Halvane/Bank Sounds", "/h/Documents/Halvane/SoundFonts"}));
    EXPECT_EQ(userSoundFontFolders(nullptr, "/p"),
              (V{"/p/Documents/Halvane/Bank Sounds", "/p/Documents/Halvane/SoundFonts"}));
    EXPECT_TRUE(userSoundFontFolders(nullptr, nullptr).empty());
    // A localised Documents folder replaces HOME's; the data folder comes last.
    EXPECT_EQ(userSoundFontFolders("/h", nullptr, "/h/Dokumente", "/h/.local/share"),
              (V{"/h/Dokumente/Halvane/Bank Sounds", "/h/Dokumente/Halvane/SoundFonts",
                 "/h/.local/share/veldrun/soundfonts"}));
}

// A trailing slash is not doubled: /cfg/ gives /cfg/veldrun. A relative or empty value counts as
// unset and falls back to .config under the home folder; with no home either, the path is empty.
TEST(StartupOptions, XdgFoldersTakeAnAbsoluteValueElseFallBackUnderHome) {
    EXPECT_EQ(samplerConfigPath("/cfg/", "/h"), "/cfg/veldrun/sampler.conf");
    EXPECT_EQ(samplerConfigPath("relative", "/h"), "/h/.config/veldrun/sampler.conf");
    EXPECT_EQ(samplerConfigPath("", "/h/"), "/h/.config/veldrun/sampler.conf");
    EXPECT_EQ(samplerConfigPath(nullptr, nullptr), "");
}

// A settings text and the start of the error it must give.
struct ConfigCase {
    std::string text;
    std::string error;  // "" when every line is taken
};

// Lines as a user writes them, good and bad, through the engine's own option table.
TEST(StartupOptions, SettingsFileLines) {
    // Blanks around names and values are dropped but inner ones stay, a carriage return at the
    // line's end is ignored, and leading dashes are allowed. Blank and comment lines still count,
    // so the bad name after two of them is reported at f:3. An empty value is accepted for
    // no-autoconnect but refused for socket.
    const ConfigCase cases[] = {
        {"# my studio\n\n  socket = /run/v s  \naudio=null\r\n--period = 256\n", ""},
        {"verbose = yes\nno-autoconnect =\njack-name = stage left\nmidi = USB Keyboard\n", ""},
        {"verbose = no\n", ""},
        {"socket /tmp/a\n", "f:1: expected \"option = value\", not \"socket /tmp/a\""},
        {"\n# x\nsocked = /tmp/a\n", "f:3: unknown option socked"},
        {"= null\n", "f:1: expected \"option = value\", not \"= null\""},
        {"audio = pulse\n", "f:1: audio must be one of default, alsa, jack, null, not \"pulse\""},
        {"rate = 44.1k\n", "f:1: rate must be a whole number of Hz from 8000 to 192000, not \"44.1k\""},
        {"period = 256\nperiod = 4096\n", "f:2: period must be a whole number of frames from 32 to 1024, not \"4096\""},
        {"verbose = maybe\n", "f:1: verbose must be "},
        {"socket =\n", "f:1: socket must be "},
    };
    for (const ConfigCase& c : cases) {
        // A fresh object for each case, so no value carries over from the row before.
        StartupOptions o;
        const std::string error = applyConfigText(startupOptionTable(o), c.text, "f");
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.text;
        } else {
            // Compares only as many characters as the case gives, so a row ending in "must be "
            // leaves the rest of the message open.
            EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text;
        }
    }
    StartupOptions o;
    // Both texts end in a newline, so joining them runs no two lines together. The checks below
    // then show that accepted lines also reach the fields.
    ASSERT_EQ(applyConfigText(startupOptionTable(o), cases[0].text + cases[1].text, "f"), "");
    EXPECT_EQ(o.socketPath, "/run/v s");
    EXPECT_EQ(o.audio, AudioApiChoice::Null);
    EXPECT_EQ(o.periodFrames, 256);
    EXPECT_TRUE(o.verbose);
    EXPECT_TRUE(o.noAutoconnect);
    EXPECT_EQ(o.jackName, "stage left");
    EXPECT_TRUE(o.midi);
    EXPECT_EQ(o.midiPort, "USB Keyboard");
}

}  // namespace
