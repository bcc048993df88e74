// The option convention from the outside, for every program: what runs, and what is refused
// with one line, the hint to try --help and exit status 2, before anything starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "ProcessHarness.h"
#include "support/TempDir.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

// One row is one run, and status and message together fix the whole of stderr: an empty message
// demands an empty stderr, status 2 adds the hint line after the message, and status 1 expects the
// message line alone.
struct Case {
    const char* program;
    std::vector<std::string> args;  // "@" stands for the test's folder
    int status;
    std::string message;            // the refusal's line, after "PROGRAM: "; "" when it runs
};

// The rows share one folder, and their output files are named after the program. A later row for
// the same program truncates them, so a row is checked before the next one starts.
TEST(OptionConvention, EveryProgramReadsTheSameWay) {
    TempDir temp;
    const std::string wav = temp.file("a.wav");
    // A short silent file for the programs that read one.
    {
        ChildProcess render;
        spawnProgram(render, "veldrun-render", {"--seconds=0.1", "--out", wav}, temp.root,
                     SpawnOptions{"", temp.root, "", 0});
        // Fatal, because the analyzer rows below name this file and would fail for the wrong
        // reason without it.
        ASSERT_EQ(waitForExit(render, 10s), 0);
    }
    const Case cases[] = {
        // The engine: anything refused stops it before the socket or the recording exist.
        {"veldrun-sampler", {"--sokcet", "@/x"}, 2, "unknown option --sokcet"},
        {"veldrun-sampler", {"-h", "--sokcet"}, 0, ""},
        {"veldrun-sampler", {"--socket"}, 2, "--socket needs a value (PATH)"},
        {"veldrun-sampler", {"--audio=pulse"}, 2, "--audio must be one of default, alsa, jack, null, not \"pulse\""},
        {"veldrun-sampler", {"--period", "7"}, 2, "--period must be a whole number of frames from 32 to 1024, not \"7\""},
        {"veldrun-sampler", {"--rate=44.1k"}, 2, "--rate must be a whole number of Hz from 8000 to 192000, not \"44.1k\""},
        {"veldrun-sampler", {"--midi-api", "oss"}, 2, "--midi-api must be one of alsa, jack, not \"oss\""},
        {"veldrun-sampler", {"--midi-mode", "module"}, 2, "--midi-mode must be one of keyboard, gm, not \"module\""},
        {"veldrun-sampler", {"--midi-channel=17"}, 2, "--midi-channel must be a whole number from 1 to 16, not \"17\""},
        {"veldrun-sampler", {"stray"}, 2, "unexpected argument \"stray\""},
        {"veldrun-sampler", {"--audio", "alsa", "--device", "no-such-device"}, 2,
         "no output device \"no-such-device\" for --audio alsa (see --list-devices)"},
        // The client: an option is never sent as a command; nothing listens at @/none.
        {"veldrun-send", {"--socket=@/none", "-h"}, 0, ""},
        {"veldrun-send", {"--socket=@/none", "STATUS", "--bogus"}, 2, "unknown option --bogus"},
        {"veldrun-send", {"--socket"}, 2, "--socket needs a value (PATH)"},
        {"veldrun-send", {"--socket=@/none", "--", "--bogus"}, 1,
         "no engine is listening on @/none (No such file or directory)"},
        // The renderer.
        {"veldrun-render", {"--seconds=0.1", "--out=@/b.wav"}, 0, ""},
        {"veldrun-render", {"--seconds", "0.1", "--out"}, 2, "--out needs a value (FILE.wav)"},
        {"veldrun-render", {"--seconds=soon", "--out=@/b.wav"}, 2,
         "--seconds must be a number of seconds from 0 to 86400, not \"soon\""},
        {"veldrun-render", {"--secs=1", "--out=@/b.wav"}, 2, "unknown option --secs"},
        {"veldrun-render", {"--out=@/b.wav"}, 2, "--seconds is required"},
        // The analyzer.
        {"veldrun-analyze", {"--levels=0.05", wav}, 0, ""},
        {"veldrun-analyze", {"--levels", "0", wav}, 2, "--levels must be a number of seconds from 0.01 to 86400, not \"0\""},
        {"veldrun-analyze", {wav, "--pitch", "x"}, 2, "--pitch must be a number of seconds from 0 to 86400, not \"x\""},
        {"veldrun-analyze", {"--pitch"}, 2, "--pitch needs a value (START)"},
        {"veldrun-analyze", {"--loud", wav}, 2, "unknown option --loud"},
        {"veldrun-analyze", {}, 2, "no FILE.wav to measure"},
    };
    // Works on a copy, so the table keeps its '@'. With the root /tmp/t, "--out=@/b.wav" has its
    // '@' at index 6 and becomes "--out=/tmp/t/b.wav"; text without '@' comes back unchanged.
    const auto expand = [&temp](std::string text) {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1))
            text.replace(at, 1, temp.root);
        return text;
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        std::string joined = c.program;
        for (const std::string& a : c.args) {
            args.push_back(expand(a));
            joined += " " + a;
        }
        SCOPED_TRACE(joined);
        ChildProcess child;
        spawnProgram(child, c.program, args, temp.root, SpawnOptions{temp.root, temp.root, "", 0});
        // A run past 10 s yields no value, which equals no status, so the row fails; the
        // destructor kills the child at the end of this pass.
        EXPECT_EQ(waitForExit(child, 10s), c.status);
        const std::string err = readWholeFile(child.stderrPath);
        // A row that runs is held to its status and a silent stderr; what it prints on stdout is
        // left open.
        if (c.message.empty()) {
            EXPECT_EQ(err, "");
            continue;
        }
        // The row with status 1 fails on the absent engine, not on its options, so it gets no
        // hint.
        const std::string hint = c.status == 2 ? std::string("Try '") + c.program + " --help' for the options.\n" : "";
        // Equality, not a search, so a second complaint or a missing newline fails too. The
        // message is expanded like the arguments, since "@/none" reaches the program as a full
        // path and comes back in its text.
        EXPECT_EQ(err, std::string(c.program) + ": " + expand(c.message) + "\n" + hint);
        if (c.status == 2) {
            EXPECT_EQ(readWholeFile(child.stdoutPath), "");
        }
    }
    // The first row passes @/x to the misspelt option. F_OK asks only for existence, so a file of
    // whatever kind at that path fails the check.
    EXPECT_NE(access(temp.file("x").c_str(), F_OK), 0) << "the refused engine made no socket";
}

}  // namespace
