// The README's shell lines as a newcomer types them: ./run.sh starts the engine from its own
// build, then every line that drives it (veldrun-send, socat, examples/client.py,
// examples/demo-session.sh), renders (veldrun-render) or measures (veldrun-analyze) runs
// from the source folder and must succeed in silence; those that play must be heard in the
// engine's recording. Only the socket is the test's own: /tmp/ becomes a private folder and
// the clients are told the socket's path, so a running engine of the user is never touched.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "ProcessHarness.h"
#include "support/TempDir.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

// The indented shell lines of the README that a user runs against the engine, in order; a
// line ending in '|' goes on with the next. Comments after "  #" are dropped.
std::vector<std::string> readmeShellLines(const std::string& readme) {
    static const char* const kRunnable[] = {"./run.sh", "build/veldrun-send", "build/veldrun-render",
                                            "build/veldrun-analyze", "build/veldrun-sampler --list-",
                                            "printf ", "python3 examples/", "examples/"};
    std::vector<std::string> lines;
    std::istringstream in(readme);
    std::string line;
    std::string pending;
    while (std::getline(in, line)) {
        if (line.rfind("    ", 0) != 0) {
            pending.clear();
            continue;
        }
        std::string text = line.substr(line.find_first_not_of(' '));
        if (const std::size_t comment = text.find("  #"); comment != std::string::npos)
            text.erase(comment);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        text = pending.empty() ? text : pending + " " + text;
        if (!text.empty() && text.back() == '|') {
            pending = text;
            continue;
        }
        pending.clear();
        for (const char* prefix : kRunnable) {
            if (text.rfind(prefix, 0) == 0) {
                lines.push_back(text);
                break;
            }
        }
    }
    return lines;
}

TEST(ReadmeQuickStart, EveryLineRunsAsWrittenAgainstTheEngineRunShStarts) {
    const std::string source = VELDRUN_SOURCE_DIR;
    const std::string bin = VELDRUN_BINARY_DIR;
    const std::vector<std::string> lines = readmeShellLines(readWholeFile(source + "/README.md"));
    ASSERT_GT(lines.size(), 5u);
    ASSERT_EQ(lines[0], "./run.sh") << "the quick start begins by starting the engine";

    TempDir temp;
    const std::string socket = temp.file("Veldrun_Sampler");
    const std::string wav = temp.file("session.wav");
    const auto privately = [&](std::string text) {
        text = std::regex_replace(text, std::regex("/tmp/"), temp.root + "/");
        text = std::regex_replace(text, std::regex("(^|[ |])build/"), "$1" + bin + "/");
        return std::regex_replace(
            text, std::regex("(veldrun-send|examples/client\\.py|examples/demo-session\\.sh)( |$)"),
            "$1 --socket '" + socket + "'$2");
    };

    // run.sh from the source folder, building (or finding built) every program in this build.
    ChildProcess engine;
    SpawnOptions inSource{source, temp.root, "", 0};
    spawnProgramAt(engine, "/bin/bash",
                   {"-c", "VELDRUN_BUILD_DIR='" + bin + "' exec ./run.sh --socket '" + socket +
                              "' --audio null --record '" + wav + "'"},
                   temp.makeDir("engine"), inSource);
    ASSERT_TRUE(waitForSocketFile(socket, 300s)) << readWholeFile(engine.stderrPath);
    for (int i = 0; i < 500 && fileSize(wav) < 4096; ++i) std::this_thread::sleep_for(10ms);
    for (const char* program : {"veldrun-sampler", "veldrun-send", "veldrun-render", "veldrun-analyze"})
        EXPECT_GT(fileSize(bin + "/" + program), 0) << program << " is built by run.sh";

    int n = 0;
    for (const std::string& line : lines) {
        if (line == "./run.sh") continue;
        SCOPED_TRACE(line);
        const long long recordedBefore = fileSize(wav);
        ChildProcess user;
        // examples/demo-session.sh finds veldrun-send in build/ beside it; point it at this build.
        const std::string exportSend = "export VELDRUN_SEND='" + bin + "/veldrun-send'; ";
        spawnProgramAt(user, "/bin/bash", {"-c", exportSend + privately(line)},
                       temp.makeDir("line" + std::to_string(++n)), inSource);
        EXPECT_EQ(waitForExit(user, 60s), 0) << readWholeFile(user.stderrPath);
        EXPECT_EQ(readWholeFile(user.stderrPath), "");
        if (line.find("veldrun-analyze") != std::string::npos) {
            // The render example's middle C, measured.
            EXPECT_NE(readWholeFile(user.stdoutPath).find("(MIDI 60.0"), std::string::npos)
                << readWholeFile(user.stdoutPath);
        }
        const bool plays = line.find("VOICE|") != std::string::npos ||
                           line.find("demo-session") != std::string::npos;
        if (plays && line.find("veldrun-render") == std::string::npos) {
            bool heard = false;
            for (int i = 0; i < 300 && !heard; ++i) {
                heard = wavPeakFrom(wav, recordedBefore) > 0.01f;
                if (!heard) std::this_thread::sleep_for(10ms);
            }
            EXPECT_TRUE(heard) << "the line is heard in the engine's recording";
        }
    }
    kill(engine.pid, SIGTERM);
    EXPECT_EQ(waitForExit(engine, 10s), 0);
    EXPECT_EQ(withoutStartupLine(readWholeFile(engine.stderrPath)), "")
        << "the engine says nothing while it runs";
}

}  // namespace
