// Option values the engine refuses: one line on standard error and exit status 2, before
// anything starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "ProcessHarness.h"
#include "support/TempDir.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

TEST(SamplerOptionErrors, RefusedValuesExitTwoWithOneLine) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--audio", "pulse"}, "unknown --audio value \"pulse\" (choices: default, alsa, jack, null)"},
        {{"--period", "7"}, "--period must be a whole number of frames from 32 to 1024"},
        {{"--period", "2048"}, "--period must be a whole number of frames from 32 to 1024"},
        {{"--rate", "44.1k"}, "--rate must be a whole number of Hz"},
        {{"--midi-api", "oss"}, "unknown --midi-api value \"oss\" (choices: alsa, jack)"},
        {{"--midi-mode", "module"}, "unknown --midi-mode value \"module\" (choices: keyboard, gm)"},
        {{"--midi-channel", "17"}, "--midi-channel must be a MIDI channel from 1 to 16"},
        {{"--audio", "alsa", "--device", "no-such-device"},
         "no output device \"no-such-device\" for --audio alsa"},
    };
    TempDir temp;
    for (const auto& c : cases) {
        // The socket path lies in the temporary folder, apart from any engine already running on
        // the machine. The case's own options follow it.
        std::vector<std::string> args = {"--socket", temp.root + "/s"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess engine;
        SpawnOptions options;
        options.home = temp.root;
        spawnProgram(engine, "veldrun-sampler", args, temp.root, options);
        // The status is an optional: an engine that took the value and kept running gives none
        // within 10 s, which fails here just as a wrong status does.
        EXPECT_EQ(waitForExit(engine, 10s), 2) << c.message;
        const std::string err = readWholeFile(engine.stderrPath);
        // Only the telling part of the line is searched for, so text before or after it may change
        // freely.
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // One line feed means one finished line: a usage text after the message, or a message
        // without its line end, would fail.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(readWholeFile(engine.stdoutPath), "");
    }
}

}  // namespace
