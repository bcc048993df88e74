// The install: `cmake --install` into a fresh prefix gives the programs, the demo bank, man
// pages, completions and the user unit, and the installed engine plays its bank with no
// options; `cpack -G DEB` gives a package with its files and dependencies declared.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "ProcessHarness.h"
#include "support/TempDir.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

const char* const kPrograms[] = {"veldrun-sampler", "veldrun-send", "veldrun-render", "veldrun-analyze"};

// What a shell command prints on standard output; status receives its exit status.
std::string outputOf(const std::string& command, int& status) {
    // status is written only after the pipe has been read to its end. When popen fails, the
    // caller's value stays as it was, so the -1 both tests start with fails their first check.
    // Standard error is captured only where the command itself adds 2>&1.
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
    // pclose gives the raw wait status, not the exit code: a command that exits with 1 shows here
    // as 256. Comparing with 0 still means a normal exit with code 0.
    status = pclose(pipe);
    return out;
}

TEST(Install, TheInstalledEnginePlaysItsBankWithNoOptions) {
    TempDir temp;
    const std::string prefix = temp.makeDir("prefix");
    int status = -1;
    // The build folder is a string literal pasted between single quotes, so a path with spaces
    // reaches the shell as one argument.
    const std::string log = outputOf("cmake --install '" VELDRUN_BINARY_DIR "' --prefix '" + prefix + "' 2>&1", status);
    ASSERT_EQ(status, 0) << log;
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        EXPECT_GT(fileSize(prefix + "/bin/" + program), 0);
        const std::string man = readWholeFile(prefix + "/share/man/man1/" + program + ".1");
        EXPECT_NE(man.find(".SH OPTIONS"), std::string::npos);
        // Every option --help names is in the man page and the completion.
        const std::string completion = readWholeFile(prefix + "/share/bash-completion/completions/" + program);
        EXPECT_NE(completion.find("complete -o filenames -F"), std::string::npos);
        const std::string help = outputOf("'" + prefix + "/bin/" + program + "' --help", status);
        // Only help lines that begin with exactly two spaces and then "--" are taken as options.
        // Searching on from at + 1 steps past the newline just matched, so the loop moves forward.
        for (std::size_t at = help.find("\n  --"); at != std::string::npos; at = help.find("\n  --", at + 1)) {
            const std::size_t name = at + 5;  // after "\n  --"
            // For "\n  --socket PATH", name points at the "s" and the search stops at the space,
            // giving "socket"; an "=" or the line's end stops it likewise.
            const std::string option = help.substr(name, help.find_first_of(" =\n", name) - name);
            std::string escaped;
            // The man page source writes each hyphen as "\-", so an option "jack-name" is looked
            // up there as "\-\-jack\-name", while the completion is searched for the plain
            // spelling.
            for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(man.find("\\-\\-" + escaped), std::string::npos) << option;
            EXPECT_NE(completion.find(" --" + option), std::string::npos) << option;
        }
    }
    EXPECT_GT(fileSize(prefix + "/share/veldrun/FactoryBank/bank-index.json"), 0);
    // The newline right after the program name is part of the match, so a unit that passes the
    // engine any argument fails here.
    EXPECT_NE(readWholeFile(prefix + "/lib/systemd/user/veldrun-sampler.service")
                  .find("ExecStart=" + prefix + "/bin/veldrun-sampler\n"),
              std::string::npos);

    // From a folder with no bank of its own nearby: the installed bank is found.
    const std::string socket = temp.file("s");
    const std::string wav = temp.file("note.wav");
    const std::string elsewhere = temp.makeDir("elsewhere");
    ChildProcess engine;
    spawnProgramAt(engine, prefix + "/bin/veldrun-sampler",
                   {"--audio", "null", "--socket", socket, "--record", wav, "--verbose"}, elsewhere,
                   SpawnOptions{elsewhere, elsewhere, "", 0});
    ASSERT_TRUE(waitForSocketFile(socket, 10s)) << readWholeFile(engine.stderrPath);
    // Waits up to 5 s (500 times 10 ms) for the recording to reach 4096 bytes, so the engine is
    // already writing audio when the note is sent. The size then taken in before marks where the
    // search for the note begins.
    for (int i = 0; i < 500 && fileSize(wav) < 4096; ++i) std::this_thread::sleep_for(10ms);
    const long long before = fileSize(wav);
    ChildProcess send;
    spawnProgramAt(send, prefix + "/bin/veldrun-send",
                   {"--socket", socket, "VOICE|5|Factory_RhodesEP|60|100|1.0|1.0|0|0|0"}, elsewhere,
                   SpawnOptions{elsewhere, elsewhere, "", 0});
    EXPECT_EQ(waitForExit(send, 10s), 0) << readWholeFile(send.stderrPath);
    bool heard = false;
    for (int i = 0; i < 300 && !heard; ++i) {
        heard = wavPeakFrom(wav, before) > 0.05f;
        if (!heard) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(heard) << "the installed engine played the note";
    kill(engine.pid, SIGTERM);
    EXPECT_EQ(waitForExit(engine, 10s), 0);
    // The expected path keeps "/bin/../" unresolved: the bank has to be reached from the installed
    // program's own folder, since no --factory-bank was given.
    EXPECT_NE(readWholeFile(engine.stderrPath)
                  .find("factory bank: " + prefix + "/bin/../share/veldrun/FactoryBank"),
              std::string::npos)
        << readWholeFile(engine.stderrPath);
}

TEST(Install, TheDebianPackageDeclaresItsFilesAndDependencies) {
    TempDir temp;
    int status = -1;
    // cpack reads its configuration from the current folder, hence the cd; -B sends the package to
    // the temporary folder, which starts empty, so the listing below finds just this run's result.
    const std::string log = outputOf("cd '" VELDRUN_BINARY_DIR "' && cpack -G DEB -B '" + temp.root + "' 2>&1", status);
    ASSERT_EQ(status, 0) << log;
    // The wildcard stands outside the quotes so that the shell expands it. With no package there,
    // ls fails and status is not 0.
    const std::string deb = outputOf("ls '" + temp.root + "'/*.deb", status);
    ASSERT_EQ(status, 0) << log;
    const std::string path = deb.substr(0, deb.find('\n'));
    const std::string files = outputOf("dpkg-deb -c '" + path + "'", status);
    ASSERT_EQ(status, 0);
    for (const std::string want :
         {"./usr/bin/veldrun-sampler", "./usr/bin/veldrun-send", "./usr/bin/veldrun-render",
          "./usr/bin/veldrun-analyze", "./usr/share/veldrun/FactoryBank/bank-index.json",
          "./usr/share/man/man1/veldrun-sampler.1", "./usr/share/bash-completion/completions/veldrun-send",
          "./usr/lib/systemd/user/veldrun-sampler.service"})
        EXPECT_NE(files.find(want), std::string::npos) << want << "\n" << files;
    EXPECT_EQ(outputOf("dpkg-deb -f '" + path + "' Package", status), "veldrun-sampler\n");
    const std::string depends = outputOf("dpkg-deb -f '" + path + "' Depends", status);
    // Matching is by substring, so "libflac" accepts a package name with any version suffix, while
    // "libportaudio2" and "libsndfile1" fix theirs.
    for (const char* library : {"libportaudio2", "libsndfile1", "libflac", "librtmidi", "libjack"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
}

}  // namespace
