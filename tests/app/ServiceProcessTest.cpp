// The engine as a systemd service: the shipped unit passes systemd's own check as a user
// unit, and the engine speaks the notify protocol (readiness, watchdog, stopping) to a
// datagram socket standing in for the service manager.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ProcessHarness.h"
#include "support/TempDir.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

const std::string kUnit = std::string(VELDRUN_SOURCE_DIR) + "/contrib/veldrun-sampler.service";

// Runs a shell-free command line and returns its exit status and combined output.
int runCapturing(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 std::string& output, const std::string& dir) {
    ChildProcess child;
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    SpawnOptions options;
    options.home = dir;
    spawnProgramAt(child, args[0], {args.begin() + 1, args.end()}, dir, options);
    const auto status = waitForExit(child, 60s);
    output = readWholeFile(child.stdoutPath) + readWholeFile(child.stderrPath);
    return status.value_or(-1);
}

TEST(ServiceUnit, PassesSystemdsCheckAsAUserUnitAsShipped) {
    const std::string analyze = "/usr/bin/systemd-analyze";
    if (access(analyze.c_str(), X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    TempDir temp;
    // The unit as shipped runs %h/.local/bin/veldrun-sampler: HOME is a folder where that
    // is the engine just built.
    temp.makeDir(".local");
    temp.makeDir(".local/bin");
    ASSERT_EQ(symlink((std::string(VELDRUN_BINARY_DIR) + "/veldrun-sampler").c_str(),
                      temp.file(".local/bin/veldrun-sampler").c_str()), 0);
    const std::string runtime = temp.makeDir("runtime");
    chmod(runtime.c_str(), 0700);
    const std::string unitCopy = temp.file("veldrun-sampler.service");
    std::ofstream(unitCopy) << readWholeFile(kUnit);
    std::string output;
    const std::string runtimeEnv = "XDG_RUNTIME_DIR=" + runtime;
    const int status = runCapturing({analyze, "--user", "verify", unitCopy}, {runtimeEnv}, output, temp.root);
    unsetenv("XDG_RUNTIME_DIR");
    if (output.find("Failed to initialize manager") != std::string::npos)
        GTEST_SKIP() << "no user manager can be simulated here: " << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "") << "systemd warns about nothing";

    // What a user manager refuses (Nice below 0 fails the start) or cannot grant.
    const std::string unit = readWholeFile(kUnit);
    for (const std::string key : {"\nNice=", "\nLimitRTPRIO=", "\nLimitMEMLOCK=", "sound.target"})
        EXPECT_EQ(unit.find(key), std::string::npos) << key;
    EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("\nWatchdogSec="), std::string::npos);
}

// A datagram socket playing the service manager's part.
class FakeManager {
public:
    explicit FakeManager(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval wait{0, 100000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~FakeManager() { close(fd_); }
    bool bound() const { return bound_; }

    // Every message received until one contains what, or the timeout.
    std::vector<std::string> readUntil(const std::string& what, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            char buffer[4096];
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) continue;
            messages_.emplace_back(buffer, std::size_t(got));
            if (messages_.back().find(what) != std::string::npos) break;
        }
        return messages_;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::vector<std::string> messages_;
};

TEST(ServiceNotify, ReadyThenWatchdogWhileTheAudioRunsThenStopping) {
    TempDir temp;
    FakeManager manager(temp.file("notify"));
    ASSERT_TRUE(manager.bound());
    setenv("NOTIFY_SOCKET", temp.file("notify").c_str(), 1);
    setenv("WATCHDOG_USEC", "200000", 1);  // pings every 100 ms
    ChildProcess engine;
    SpawnOptions options;
    options.home = temp.root;
    spawnProgram(engine, "veldrun-sampler", {"--audio", "null", "--socket", temp.file("s")}, temp.root,
                 options);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");

    std::vector<std::string> got = manager.readUntil("READY=1", 10s);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().rfind("READY=1\nSTATUS=listening on " + temp.file("s"), 0), 0u) << got.back();
    // The control socket already answers when readiness is told.
    struct stat st {};
    EXPECT_EQ(stat(temp.file("s").c_str(), &st), 0);
    got = manager.readUntil("WATCHDOG=1", 3s);
    std::size_t pings = 0;
    for (const std::string& m : manager.readUntil("(none)", 600ms)) pings += m == "WATCHDOG=1";
    EXPECT_GE(pings, 3u) << "about every 100 ms while the audio advances";

    kill(engine.pid, SIGTERM);
    EXPECT_EQ(waitForExit(engine, 5s), 0);
    got = manager.readUntil("STOPPING=1", 2s);
    EXPECT_EQ(got.back(), "STOPPING=1");
}

}  // namespace
