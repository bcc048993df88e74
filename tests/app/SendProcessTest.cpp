/*
 * Runs veldrun-send as a child process against different listeners and checks its exit status, its
 * error text and the lines that arrive. The fixture can serve a real control socket on a thread of
 * its own, which collects lines under a mutex for the test to wait on. Tests about a server that
 * hangs build a bare Unix listener instead and leave the fixture's server unopened. Either way the
 * listener has to be in place before the client is run, since the run blocks until the client
 * exits or 10 s have passed.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ProcessHarness.h"
#include "support/TempDir.h"
#include "engine/ControlSocketServer.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

// An in-process control socket standing in for the engine, recording the lines it gets.
class SendProcess : public ::testing::Test {
protected:
    // A joinable thread means that serve got as far as starting it. The loop has to be stopped
    // before the join, which would otherwise wait forever, and the socket is closed only once the
    // loop no longer uses it.
    void TearDown() override {
        if (acceptThread.joinable()) {
            stopControlSocket(server);
            acceptThread.join();
        }
        closeControlSocket(server);
    }
    // The socket is opened before the thread starts, so a client run straight after serve finds
    // it. If opening fails, no thread exists and TearDown skips the join.
    void serve() {
        ASSERT_TRUE(openControlSocket(server, socketPath()));
        acceptThread = std::thread([this] {
            // This handler runs away from the test's thread, hence the lock around lines. The
            // empty string it returns is no answer to the client.
            runAcceptLoop(server, [this](const std::string& line, LineTiming) {
                std::lock_guard<std::mutex> lock(mutex);
                lines.push_back(line);
                changed.notify_all();
                return std::string();
            });
        });
    }
    // Returns a copy taken under the lock. After 5 s it returns whatever has arrived, so the
    // caller's comparison fails and shows the difference. The count covers every line since serve,
    // because lines is never cleared.
    std::vector<std::string> waitForLines(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, 5s, [&] { return lines.size() >= count; });
        return lines;
    }
    std::optional<int> runSend(const std::vector<std::string>& args, const std::string& input = "",
                               uid_t uid = 0) {
        spawnProgram(sender, "veldrun-send", args, temp.root,
                     SpawnOptions{"", temp.root, input, uid});
        return waitForExit(sender, 10s);
    }
    std::string socketPath() const { return temp.root + "/s"; }

    TempDir temp;
    ControlSocketServer server;
    std::thread acceptThread;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    ChildProcess sender;
};

TEST_F(SendProcess, NoEngineListeningIsOneLineAndAFailure) {
    const auto status = runSend({"--socket", socketPath(), "PANIC"});
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    const std::string error = readWholeFile(sender.stderrPath);
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find(socketPath()), std::string::npos) << error;
    EXPECT_EQ(readWholeFile(sender.stdoutPath), "");
}

// A server that never accepts, with its backlog full: the client gives up instead of hanging.
TEST_F(SendProcess, GivesUpWhenTheServerTakesNoConnection) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the array holds keeps the final zero of the zeroed
    // address in place.
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof(address.sun_path) - 1);
    // A listener that never accepts, with a backlog of one that clients fill.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> filling;
    // A connection succeeds as soon as the kernel queues it, without an accept. Non-blocking
    // sockets make the first one that no longer fits fail at once instead of hanging the test, and
    // the queued ones stay open to keep the queue full.
    for (int i = 0; i < 4; ++i) {
        const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (connect(c, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            close(c);
            break;
        }
        filling.push_back(c);
    }
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(runSend({"--socket", socketPath(), "PANIC"}), 1);
    // The bound is below the 10 s that runSend waits, so the client must have given up on its own.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
    const std::string error = readWholeFile(sender.stderrPath);
    EXPECT_NE(error.find("did not take the connection"), std::string::npos) << error;
    for (int c : filling) close(c);
    close(listener);
}

// A server that accepts and then neither reads nor answers: the client fails with the
// reason instead of reporting success, whether its lines fit the socket's buffer or not.
TEST_F(SendProcess, FailsWhenTheEngineTakesNoLinesOrGivesNoAnswer) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof(address.sun_path) - 1);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    std::vector<int> accepted;
    // One accept for each case below: keep the two counts equal, or the join at the end waits for
    // a client that never comes.
    std::thread acceptor([&] {
        for (int i = 0; i < 2; ++i) accepted.push_back(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    });
    // The short line fits the socket's buffer, so the client gets as far as waiting for a reply.
    // The 8 MiB line does not fit, so the client is stuck while still sending.
    const struct {
        std::string input;
        const char* reason;
    } cases[] = {
        {"STATUS\n", "did not answer within"},
        {std::string(8u << 20, 'x') + "\n", "did not take the lines within"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runSend({"--socket", socketPath()}, c.input), 1);
        const std::string error = readWholeFile(sender.stderrPath);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    }
    // The acceptor thread fills accepted without a lock, so the vector may be read only after this
    // join.
    acceptor.join();
    for (int fd : accepted) close(fd);
    close(listener);
}

TEST_F(SendProcess, SendsArgumentsOrStandardInputAsLines) {
    serve();
    // Without answers asked for: the lines exactly as sent (this stand-in answers nothing).
    EXPECT_EQ(runSend({"--no-replies", "--socket", socketPath(), "PANIC", "TEMPO|96"}), 0);
    EXPECT_EQ(waitForLines(2), (std::vector<std::string>{"PANIC", "TEMPO|96"}));
    // With no lines among the arguments the client reads standard input. Its last piece counts as
    // a line even without a line feed, so three lines join the two already recorded.
    EXPECT_EQ(runSend({"--socket", socketPath(), "--no-replies"}, "A|1\nB|2\nlast without line feed"), 0);
    EXPECT_EQ(waitForLines(5), (std::vector<std::string>{"PANIC", "TEMPO|96", "A|1", "B|2",
                                                         "last without line feed"}));
    EXPECT_EQ(readWholeFile(sender.stderrPath), "");
}

TEST_F(SendProcess, OtherUsersNeverTalkToEachOther) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
    serve();
    // Opening the folder and the socket file to everyone leaves the client's own ownership check
    // as the thing that stops it, not the file permissions.
    chmod(temp.root.c_str(), 0755);
    chmod(socketPath().c_str(), 0666);  // let the other user reach the server
    const auto status = runSend({"--socket", socketPath(), "PANIC"}, "", 65534);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    const std::string error = readWholeFile(sender.stderrPath);
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find("belongs to uid 0, not to you (uid 65534)"), std::string::npos) << error;
    // The accept thread is still running, so even this last look at lines takes the lock.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
