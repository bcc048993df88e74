// The engine's settings file and user folders, as a desktop user has them: options in
// $XDG_CONFIG_HOME/veldrun/sampler.conf under the command line, a localised Documents
// folder named by xdg-user-dir, and $XDG_DATA_HOME for SoundFonts.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ProcessHarness.h"
#include "support/TempDir.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

class SamplerSettings : public ::testing::Test {
protected:
    void SetUp() override {
        temp.makeDir("cfg");
        temp.makeDir("cfg/veldrun");
        setenv("XDG_CONFIG_HOME", temp.file("cfg").c_str(), 1);
    }
    // The variables are set in the test process itself for its children to inherit, so leaving
    // them would carry them into later tests. Only one test sets XDG_DATA_HOME, and unsetting a
    // variable that is not set does no harm.
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
    }
    void writeSettings(const std::string& text) { temp.writeText("cfg/veldrun/sampler.conf", text); }
    void run(const std::vector<std::string>& args) {
        SpawnOptions options;
        options.home = temp.root;
        spawnProgram(engine, "veldrun-sampler", args, temp.root, options);
    }

    TempDir temp;
    ChildProcess engine;
};

TEST_F(SamplerSettings, TheFileSetsOptionsAndTheCommandLineWins) {
    // Of the three options only the socket is also given on the command line, so one run shows
    // both an override and two values that stand.
    writeSettings("# studio\naudio = null\nsocket = " + temp.file("from-file") + "\nperiod = 256\n");
    run({"--socket", temp.file("from-cli")});
    ASSERT_TRUE(waitForSocketFile(temp.file("from-cli"), 10s)) << readWholeFile(engine.stderrPath);
    EXPECT_NE(access(temp.file("from-file").c_str(), F_OK), 0);
    // The socket file can appear before the start-up line reaches standard error, so poll for up
    // to 2 s (200 times 10 ms) instead of reading once.
    for (int i = 0; i < 200 && readWholeFile(engine.stderrPath).empty(); ++i)
        std::this_thread::sleep_for(10ms);
    const std::string said = readWholeFile(engine.stderrPath);
    // The 256 frames come from the settings file. The rate is given in neither place, so 44100 is
    // the engine's own default.
    EXPECT_NE(said.find("audio null backend (no audio device), 44100 Hz, 256-frame periods"),
              std::string::npos) << said;
    kill(engine.pid, SIGTERM);
    EXPECT_EQ(waitForExit(engine, 5s), 0);
}

TEST_F(SamplerSettings, ABadLineStopsStartUpNamingTheFileAndLine) {
    writeSettings("audio = null\n\nrate = fast\n");
    run({"--socket", temp.file("s")});
    EXPECT_EQ(waitForExit(engine, 10s), 2);
    EXPECT_EQ(readWholeFile(engine.stderrPath),
              "veldrun-sampler: " + temp.file("cfg/veldrun/sampler.conf") +
                  ":3: rate must be a whole number of Hz from 8000 to 192000, not \"fast\"\n");
    EXPECT_NE(access(temp.file("s").c_str(), F_OK), 0) << "nothing was started";
}

TEST_F(SamplerSettings, SoundFontFoldersFollowTheDesktopsDocumentsAndDataFolders) {
    // xdg-user-dir reads user-dirs.dirs from XDG_CONFIG_HOME, as a German desktop writes it.
    temp.writeText("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    temp.makeDir("Dokumente");
    setenv("XDG_DATA_HOME", temp.file("data").c_str(), 1);
    // With --help the engine prints and exits by itself, so there is no socket to wait for and no
    // signal to send.
    run({"--help"});
    ASSERT_EQ(waitForExit(engine, 10s), 0);
    const std::string help = readWholeFile(engine.stdoutPath);
    EXPECT_NE(help.find("settings file: " + temp.file("cfg/veldrun/sampler.conf") + "\n"),
              std::string::npos) << help;
    // One search across three lines fixes their order as well as their text. The data folder was
    // never created and is listed all the same.
    EXPECT_NE(help.find("SoundFont folders scanned:\n"
                        "  " + temp.root + "/Dokumente/Halvane/Bank Sounds\n"
                        "  " + temp.root + "/Dokumente/Halvane/SoundFonts\n"
                        "  " + temp.root + "/data/veldrun/soundfonts\n"),
              std::string::npos) << help;

    // Without the localised folder on disk, HOME's Documents is used.
    rmdir(temp.file("Dokumente").c_str());
    // The user-dirs.dirs file still names Dokumente and only the folder is gone, so this run shows
    // that the name alone is not enough.
    run({"--help"});
    ASSERT_EQ(waitForExit(engine, 10s), 0);
    EXPECT_NE(readWholeFile(engine.stdoutPath).find("  " + temp.root + "/Documents/Halvane/SoundFonts\n"),
              std::string::npos);
}

}  // namespace
