// What the programs tell a user who made a mistake: unknown options, bad values, and under
// --verbose the folders, presets and live-keyboard lines that give no sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "ProcessHarness.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

// Counts overlapping matches, because each search resumes one character past the previous hit:
// "aa" is found twice in "aaa". Resuming at the hit itself would never end.
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Fixture for one long-running engine: start() launches it, send() gives it command lines, and
// waitForDiagnostic() collects what it says on standard error. The socket and the files made by
// the tests live in temp, so runs do not share state.
class Feedback : public ::testing::Test {
protected:
    // The temporary folder is both home and working directory, which is what lets the tests
    // predict the full path reported for a relative folder name.
    void start(const std::vector<std::string>& args) {
        SpawnOptions options;
        options.home = temp.root;
        options.workDir = temp.root;
        spawnProgram(engine, "veldrun-sampler", args, temp.root, options);
    }
    // Each call uses its own connection. The fatal assertions leave only this helper, so a test
    // carries on after a failed send and then fails on the diagnostic it expects.
    void send(const std::string& lines) {
        const int fd = connectTo(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        close(fd);
    }
    // The engine's standard error once it holds count copies of part (or after 5 s).
    std::string waitForDiagnostic(const std::string& part, std::size_t count = 1) {
        std::string text;
        // 500 polls 10 ms apart make up the 5 s limit; the file is reread from its beginning each
        // time, so the count covers everything since the engine started.
        for (int i = 0; i < 500; ++i) {
            text = readWholeFile(engine.stderrPath);
            if (countOf(text, part) >= count) break;
            std::this_thread::sleep_for(10ms);
        }
        // Also reached on a timeout, so callers must still check the text; they print it when the
        // expectation fails.
        return text;
    }

    TempDir temp;
    // Built from temp.root, so temp has to be declared above it: members are initialised in
    // declaration order.
    const std::string path = temp.root + "/s";
    ChildProcess engine;
};

TEST_F(Feedback, StartUpFailuresSayWhyAndExitOne) {
    // A recording into a folder that does not exist, a socket there, a bank folder missing.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--record", temp.root + "/missing/take.wav"},
         "veldrun-sampler: cannot write " + temp.root + "/missing/take.wav: No such file or directory\n"},
        {{"--socket", temp.root + "/missing/s"},
         "veldrun-sampler: cannot bind " + temp.root + "/missing/s: No such file or directory\n"},
        {{"--factory-bank", "/nonexistent"},
         "veldrun-sampler: cannot use the factory bank /nonexistent: No such file or directory\n"},
        {{"--factory-bank", temp.writeText("file", "")},
         "veldrun-sampler: cannot use the factory bank " + temp.root + "/file: not a folder\n"},
        {{"--audio", "jack"},
         "veldrun-sampler: the audio output asked for (--audio jack) did not open: no JACK server is running\n"},
    };
    // No JACK server answers to this name, whatever else runs on the machine.
    setenv("JACK_DEFAULT_SERVER", ("veldrun-none-" + std::to_string(getpid())).c_str(), 1);
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--audio", "null", "--socket", path};
        // The case's arguments come after the defaults and may repeat an option, as in --audio
        // null ... --audio jack. The expected messages hold only if the later value wins.
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess child;
        spawnProgram(child, "veldrun-sampler", args, temp.root, SpawnOptions{temp.root, temp.root, "", 0});
        EXPECT_EQ(waitForExit(child, 10s), 1) << c.message;
        // Compared as a whole, so any extra line on standard error fails the case too.
        EXPECT_EQ(readWholeFile(child.stderrPath), c.message);
    }
    // The variable belongs to the test process, so it is removed before other tests run in it.
    unsetenv("JACK_DEFAULT_SERVER");
}

TEST(EveryProgram, FileErrorsSayWhyAndExitOne) {
    TempDir temp;
    const std::string missing = temp.root + "/missing";
    // A readable script, so the cases that pass it to veldrun-render can fail only on the other
    // path. The last case hands the same text file to veldrun-analyze as something that is not
    // sound.
    const std::string script = temp.writeText("s.txt", "0 PANIC\n");
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"veldrun-render", {"--seconds=1", "--out=" + temp.file("o.wav"), missing + "/s.txt"},
         "cannot read the script " + missing + "/s.txt: No such file or directory"},
        {"veldrun-render", {"--seconds=1", "--out=" + missing + "/o.wav", script},
         "cannot write " + missing + "/o.wav: No such file or directory"},
        {"veldrun-render", {"--midi", missing + "/a.mid", "--out=" + temp.file("o.wav")},
         "cannot open " + missing + "/a.mid: No such file or directory"},
        {"veldrun-render", {"--factory-bank", missing, "--seconds=1", "--out=" + temp.file("o.wav"), script},
         "cannot use the factory bank " + missing + ": No such file or directory"},
        {"veldrun-analyze", {missing + "/a.wav"}, "cannot read " + missing + "/a.wav: No such file or directory"},
        {"veldrun-analyze", {script},
         "cannot read " + script + ": not a sound file libsndfile reads (Format not recognised.)"},
    };
    for (const auto& c : cases) {
        ChildProcess child;
        spawnProgram(child, c.program, c.args, temp.root, SpawnOptions{"", temp.root, "", 0});
        EXPECT_EQ(waitForExit(child, 10s), 1) << c.message;
        // The table leaves out the program name and the newline; both are added here, and the
        // match is exact.
        EXPECT_EQ(readWholeFile(child.stderrPath), std::string(c.program) + ": " + c.message + "\n");
    }
}

TEST_F(Feedback, VerboseTellsWhatGivesNoSound) {
    const std::string empty = temp.makeDir("empty");
    start({"--audio", "null", "--socket", path, "--verbose", "--factory-bank", empty});
    ASSERT_TRUE(waitForSocketFile(path, 5s));
    // Read without polling: the test requires this line to be written by the time the socket file
    // exists.
    EXPECT_NE(readWholeFile(engine.stderrPath)
                  .find("manifest folder \"" + empty + "\" (" + empty + ") holds no voice manifests"),
              std::string::npos);

    // Three spellings of a folder: ".." is resolved although "missing" does not exist, "~" stays
    // an ordinary name, and a bare name is taken from the working directory.
    send("SET_JSON_DIR|missing/../gone\nSET_JSON_DIR|~/voices\nSET_JSON_DIR|empty\n");
    // The first copy dates from start-up, the second answers the last of the three commands.
    // Waiting for it means the two earlier answers should be present as well.
    std::string text = waitForDiagnostic("holds no voice manifests", 2);
    EXPECT_NE(text.find("manifest folder \"missing/../gone\" (" + temp.root + "/gone) does not exist"),
              std::string::npos) << text;
    EXPECT_NE(text.find("manifest folder \"~/voices\" (" + temp.root + "/~/voices) does not exist"),
              std::string::npos) << text;
    EXPECT_NE(text.find("manifest folder \"empty\" (" + temp.root + "/empty) holds no voice manifests"),
              std::string::npos) << text;

    // Once until the next LIVE_CFG.
    const std::string liveOff = "RAW_MIDI note-ons are ignored while the live keyboard is off";
    // The first two note-ons (status 144) share one message, LIVE_CFG rearms it, and the third
    // note-on brings the second. The closing note-off (status 128) adds none, hence exactly two.
    send("RAW_MIDI|144|60|100\nRAW_MIDI|144|62|100\nLIVE_CFG|0|0|59|0|0|100|1|x|1|0|0|y|1|0\n"
         "RAW_MIDI|144|64|100\nRAW_MIDI|128|64|0\n");
    text = waitForDiagnostic(liveOff, 2);
    EXPECT_EQ(countOf(text, liveOff), 2u) << text;

    // Moves from the empty folder to the demo bank before asking for a preset that the bank does
    // not hold.
    send("SET_JSON_DIR|" + std::string(VELDRUN_SOURCE_DIR) + "/FactoryBank\n"
         "VOICE|5|SF2:3:77:Rhodes|60|100|1|1|0|0|0\n");
    text = waitForDiagnostic("no SoundFont preset 3:77");
    EXPECT_NE(text.find("no SoundFont preset 3:77 for voice \"SF2:3:77:Rhodes\""),
              std::string::npos) << text;
    kill(engine.pid, SIGTERM);
    EXPECT_EQ(waitForExit(engine, 5s), 0);
    // Diagnostics belong on standard error; standard output stays empty for the whole session.
    EXPECT_EQ(readWholeFile(engine.stdoutPath), "");
}

TEST_F(Feedback, RenderVerboseReportsAsTheEngineDoes) {
    const std::string script = temp.writeText("s.txt", "0 VOICE|5|SF2:0:99:x|60|100|1|1|0|0|0\n");
    ChildProcess render;
    spawnProgram(render, "veldrun-render",
                 {"--verbose", "--factory-bank", temp.makeDir("empty"), "--seconds", "0.1", "--out",
                  temp.file("o.wav"), script},
                 temp.root, SpawnOptions{"", temp.root, "", 0});
    // A missing preset is reported but is not an error, so the exit code is 0. Once the program
    // has ended, its output can be read without polling.
    EXPECT_EQ(waitForExit(render, 10s), 0);
    const std::string text = readWholeFile(render.stderrPath);
    EXPECT_NE(text.find("veldrun-render: manifest folder \"" + temp.file("empty") + "\""),
              std::string::npos) << text;
    EXPECT_NE(text.find("veldrun-render: no SoundFont preset 0:99"), std::string::npos) << text;
}

TEST(EveryProgram, AnswersHelpAndVersion) {
    TempDir temp;
    for (const char* program : {"veldrun-sampler", "veldrun-send", "veldrun-render", "veldrun-analyze"}) {
        for (const char* option : {"--help", "--version", "-h", "-V"}) {
            ChildProcess child;
            spawnProgram(child, program, {option}, temp.root, SpawnOptions{"", temp.root, "", 0});
            EXPECT_EQ(waitForExit(child, 10s), 0) << program << " " << option;
            const std::string out = readWholeFile(child.stdoutPath);
            // The std::string conversions make this compare characters; two const char pointers
            // would be compared by address. Version output must match entirely, while help only
            // has to contain the usage line.
            if (std::string(option) == "--version" || std::string(option) == "-V")
                EXPECT_EQ(out, std::string(program) + " " + VELDRUN_VERSION + "\n");
            else
                EXPECT_NE(out.find("usage: " + std::string(program)), std::string::npos) << out;
        }
    }
}

}  // namespace
