/*
 * Finds the user's folders, from values passed in or by asking an outside program.
 * localisedDocumentsDir runs xdg-user-dir with its output on a pipe, collects the answer under a
 * deadline and then checks the path it names. A failure at any step comes back as an empty string,
 * so a caller has one case to test.
 */
#include "engine/UserDirs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace veldrun {

namespace {

// Longest answer read from xdg-user-dir (bytes): one path and its line feed.
constexpr std::size_t kMaxUserDirAnswer = 4096;

// Runs xdg-user-dir DOCUMENTS and returns its first line; empty when it does not answer
// in time. The child is always reaped.
std::string askXdgUserDir() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Complaints from the child stay off the engine's stderr, and the child cannot take the
    // engine's input.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char program[] = "xdg-user-dir";
    char which[] = "DOCUMENTS";
    char* argv[] = {program, which, nullptr};
    // The engine blocks SIGINT and SIGTERM for its signal thread; the child starts clean.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without this flag the signal mask set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or read would not report end of file when the
    // child exits.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return {};
    }
    std::string answer;
    const auto until = std::chrono::steady_clock::now() + kUserDirBound;
    bool finished = false;
    while (!finished && answer.size() < kMaxUserDirAnswer) {
        // Worked out afresh on each pass, so interrupted polls and an answer in pieces share one
        // bound: 300 ms in, poll may wait about 700 ms more.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[512];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) finished = true;
        else answer.append(buffer, std::size_t(got));
    }
    close(out[0]);
    // No end of file was seen (deadline, poll error or an answer at the size limit), so the child
    // may still run; waitpid has no timeout of its own.
    if (!finished) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return answer.substr(0, answer.find('\n'));
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/home/u//" becomes "/home/u", while "/" stays as it is.
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string localisedDocumentsDir(const char* home) {
    const std::string dir = withoutTrailingSlash(askXdgUserDir());
    if (dir.empty() || dir[0] != '/' || !isDirectory(dir)) return {};
    // Without a Documents entry xdg-user-dir answers with home itself.
    if (home != nullptr && dir == withoutTrailingSlash(home)) return {};
    return dir;
}

std::string xdgBaseDir(const char* value, const char* home, const std::string& fallback) {
    if (value != nullptr && value[0] == '/') return withoutTrailingSlash(value);
    if (home == nullptr || home[0] == '\0') return {};
    return withoutTrailingSlash(home) + fallback;
}

}  // namespace veldrun
