/*
 * Runs programs as real child processes and reads back what they leave in files. A spawn writes
 * the stdin text, forks and points the child's standard streams at files named after the program.
 * waitForExit polls until the child is reaped, then sets its pid to -1, which tells the destructor
 * that nothing is left to kill. Captured output is complete only once the child has exited.
 */
#include "ProcessHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace veldrun {

ChildProcess::~ChildProcess() {
    // The guard matters: waitForExit leaves -1 here, and kill with -1 would signal every process
    // this user may signal. The waitpid clears the killed child's process entry.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

void spawnProgram(ChildProcess& child, const std::string& program,
                  const std::vector<std::string>& args, const std::string& outputDir,
                  const SpawnOptions& options) {
    spawnProgramAt(child, std::string(VELDRUN_BINARY_DIR) + "/" + program, args, outputDir,
                   options);
}

void spawnProgramAt(ChildProcess& child, const std::string& binary,
                    const std::vector<std::string>& args, const std::string& outputDir,
                    const SpawnOptions& options) {
    const std::string program = binary.substr(binary.find_last_of('/') + 1);
    child.stdoutPath = outputDir + "/" + program + ".stdout";
    child.stderrPath = outputDir + "/" + program + ".stderr";
    const std::string stdinPath = outputDir + "/" + program + ".stdin";
    // The temporary stream closes at the end of the statement, so the text is flushed before the
    // child opens the file. Empty text gives the child an immediate end of input.
    std::ofstream(stdinPath) << options.stdinText;

    // Everything the child needs is prepared before fork: after it, only exec-safe calls.
    std::vector<std::string> argStrings = {binary};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argStrings, so that vector must stay unchanged until execve.
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("HOME=", 0) == 0 || entry.rfind("USERPROFILE=", 0) == 0) continue;
        envStrings.push_back(entry);
    }
    envStrings.push_back("HOME=" + options.home);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid != 0) {
        child.pid = pid;
        return;
    }
    const int in = open(stdinPath.c_str(), O_RDONLY);
    const int out = open(child.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(child.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and the stdio buffers copied from the parent. 126 marks a
    // failed setup, 127 a failed execve.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Comes after the opens, so relative output paths resolve from the parent's folder, while a
    // relative binary resolves from workDir.
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group.
    if (options.runAsUid != 0 &&
        (setgid(gid_t(options.runAsUid)) != 0 || setuid(options.runAsUid) != 0))
        _exit(126);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
}

// Gives the exit code, or 128 plus the signal, so a child ended by SIGKILL (9) reads as 137. On
// timeout the pid stays set, so the child can be waited for again.
std::optional<int> waitForExit(ChildProcess& child, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) {
            child.pid = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;  // killed by ~ChildProcess
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The socket file appears at bind, before listen, so true does not yet prove that a connection
// will be accepted.
bool waitForSocketFile(const std::string& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long long fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// The offset counts bytes from the start of the file, and the samples are read as 32-bit floats
// with the channels mixed. The result is 0 when "data" is not in the first 4096 bytes or no bytes
// follow the offset.
float wavPeakFrom(const std::string& path, long long from) {
    std::ifstream file(path, std::ios::binary);
    std::string head(4096, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    const std::size_t data = head.find("data");
    if (data == std::string::npos) return 0.0f;
    const long long first = static_cast<long long>(data + 8);
    from = std::max(from, first);
    // Rounds down to a whole sample: with "data" at 36, first is 44, and 50 becomes 44 + 6 / 4 * 4
    // = 48.
    from = first + (from - first) / 4 * 4;
    const long long size = fileSize(path);
    if (size <= from) return 0.0f;
    std::vector<float> samples(static_cast<std::size_t>((size - from) / 4));
    // Reading a file shorter than 4096 bytes leaves the stream failed, and seekg would then do
    // nothing.
    file.clear();
    file.seekg(from);
    file.read(reinterpret_cast<char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
    float peak = 0.0f;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    return peak;
}

std::string withoutStartupLine(const std::string& stderrText) {
    const std::string marker = "veldrun-sampler: listening on ";
    const std::size_t at = stderrText.find(marker);
    // The marker counts only at the start of a line; otherwise the text is returned whole. In
    // "a\nveldrun-sampler: listening on s\nb\n" it is found at 2, after a newline, and "a\nb\n"
    // remains.
    if (at == std::string::npos || (at != 0 && stderrText[at - 1] != '\n')) return stderrText;
    const std::size_t end = stderrText.find('\n', at);
    return stderrText.substr(0, at) + (end == std::string::npos ? "" : stderrText.substr(end + 1));
}

}  // namespace veldrun
