#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ControlSocketServer.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"

namespace {

// Lines received by the server, shared with every connection thread.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;

    bool waitForCount(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5),
                                [&] { return lines.size() >= count; });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};


void sendText(int fd, const std::string& text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
}

class ControlSocket : public ::testing::Test {
protected:
    void TearDown() override {
        if (acceptThread.joinable()) {
            stopControlSocket(server);
            acceptThread.join();
        }
        closeControlSocket(server);
    }
    void serve() {
        ASSERT_TRUE(openControlSocket(server, path));
        auto sink = received;
        acceptThread = std::thread([this, sink] {
            runAcceptLoop(server, [sink](const std::string& line) {
                std::lock_guard<std::mutex> lock(sink->mutex);
                sink->lines.push_back(line);
                sink->changed.notify_all();
            });
        });
    }

    TempDir temp;
    const std::string& folder = temp.root;
    const std::string path = temp.root + "/s";
    ControlSocketServer server;
    std::thread acceptThread;
    std::shared_ptr<Received> received = std::make_shared<Received>();
};

TEST_F(ControlSocket, SocketFileIsOwnerOnlyAndReplacesAStaleFile) {
    std::ofstream(path) << "left by an earlier run";
    const mode_t before = umask(022);
    serve();
    const mode_t during = umask(022);
    umask(before);
    EXPECT_EQ(during, mode_t(022)) << "the umask is restored after bind";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ControlSocket, TwoClientsAtOnceKeepTheirOwnOrder) {
    serve();
    const int a = connectTo(path);
    const int b = connectTo(path);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    sendText(a, "A1\nA");
    sendText(b, "B1\n\nB2\r\n");
    sendText(a, "2\nA3 unterminated");
    close(b);
    close(a);
    ASSERT_TRUE(received->waitForCount(4));
    std::vector<std::string> fromA, fromB;
    for (const std::string& line : received->snapshot())
        (line[0] == 'A' ? fromA : fromB).push_back(line);
    EXPECT_EQ(fromA, (std::vector<std::string>{"A1", "A2"}));
    EXPECT_EQ(fromB, (std::vector<std::string>{"B1", "B2\r"}));
    // The unterminated "A3" must never arrive, even a little later.
    const int c = connectTo(path);
    sendText(c, "C\n");
    close(c);
    ASSERT_TRUE(received->waitForCount(5));
    EXPECT_EQ(received->snapshot().size(), 5u);
}

TEST_F(ControlSocket, UnusablePathsFail) {
    EXPECT_FALSE(openControlSocket(server, "/no/such/dir/s"));
    EXPECT_FALSE(openControlSocket(server, folder + "/" + std::string(200, 'x')));
    EXPECT_FALSE(openControlSocket(server, ""));
    EXPECT_EQ(server.listenFd, -1);
}

TEST_F(ControlSocket, PeerOfAnotherUserIsClosedUnread) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    serve();
    // Let the other user reach the socket file, which is otherwise owner-only.
    chmod(folder.c_str(), 0755);
    chmod(path.c_str(), 0666);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const int fd = connectTo(path);
        if (fd < 0) _exit(3);
        const char text[] = "FOREIGN\n";
        if (send(fd, text, sizeof(text) - 1, MSG_NOSIGNAL) < 0) _exit(0);  // already closed
        char byte;
        // The server closes without reading: a reset, never an orderly end of stream.
        _exit(read(fd, &byte, 1) < 0 && errno == ECONNRESET ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const int own = connectTo(path);
    sendText(own, "OWN\n");
    close(own);
    ASSERT_TRUE(received->waitForCount(1));
    EXPECT_EQ(received->snapshot(), (std::vector<std::string>{"OWN"}));
}

}  // namespace
