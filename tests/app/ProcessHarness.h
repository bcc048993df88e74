#pragma once
// Runs the project's programs as child processes for the process tests: output captured
// to files, a fresh HOME, and never left running after a test.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace veldrun {

struct ChildProcess {
    ChildProcess() = default;
    ~ChildProcess();  // kills and reaps the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid = -1;
    std::string stdoutPath;
    std::string stderrPath;
};

struct SpawnOptions {
    std::string workDir;      // empty: the test's own
    std::string home;         // HOME of the child (USERPROFILE is removed)
    std::string stdinText;    // fed to the child's standard input
    uid_t runAsUid = 0;       // non-zero: drop to this uid and gid (needs root)
};

// Starts build/<program> with args; output goes to files in outputDir.
void spawnProgram(ChildProcess& child, const std::string& program,
                  const std::vector<std::string>& args, const std::string& outputDir,
                  const SpawnOptions& options);

// As spawnProgram, for any executable (output files named after its last path part).
void spawnProgramAt(ChildProcess& child, const std::string& binary,
                    const std::vector<std::string>& args, const std::string& outputDir,
                    const SpawnOptions& options);

// The child's exit code, or nothing when it did not exit normally within the timeout
// (it is then killed). A death by signal reads as 128 + the signal number.
std::optional<int> waitForExit(ChildProcess& child, std::chrono::milliseconds timeout);

// True once path is a socket, within the timeout.
bool waitForSocketFile(const std::string& path, std::chrono::milliseconds timeout);

std::string readWholeFile(const std::string& path);

// An engine's standard error without its start-up line ("veldrun-sampler: listening on
// ..."), which a test that ends the engine early may or may not catch.
std::string withoutStartupLine(const std::string& stderrText);

// The size of a file in bytes; 0 when it cannot be opened.
long long fileSize(const std::string& path);

// The largest magnitude among the float samples of a WAV still being written (as the
// engine's --record writes it), from byte offset from (at least the start of its data) to
// its current end; 0 when there is nothing yet.
float wavPeakFrom(const std::string& path, long long from);

}  // namespace veldrun
