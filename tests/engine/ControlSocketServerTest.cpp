/*
 * Drives a control socket server over real Unix-domain sockets: clients connect to a path in a
 * temporary folder, send commands ended by a line feed, and check what is handed over, answered or
 * closed. The fixture runs the accept loop on its own thread, whose handler appends lines to a
 * shared, locked list. Since lines arrive on other threads, test bodies wait for a number of lines
 * before they compare them. Tests with their own limits set them before the accept loop starts.
 * Shutting down has a fixed order: stop the server, join the accept thread, close the socket.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/ControlSocketServer.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"
#include "engine/ControlSocketLimits.h"

using namespace veldrun;

namespace {

// Lines received by the server, shared with every connection thread.
struct Received {
    // Guards lines: handlers hold it to append and notify, the test thread to count or copy.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;

    // Counts from the start of the test, not from the call, and looks before it sleeps, so lines
    // that came earlier are not missed. More lines than count also satisfy it; a test that must
    // rule out extras compares the snapshot too. Gives false after 5 seconds.
    bool waitForCount(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5),
                                [&] { return lines.size() >= count; });
    }
    // Returns a copy, so that callers can walk it without the lock while connection threads go on
    // appending.
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};


std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Expects a single write to take the whole text. The assertion returns from this helper only, so
// after a failure the calling test still goes on.
void sendText(int fd, const std::string& text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
}

class ControlSocket : public ::testing::Test {
protected:
    // The accept thread must be stopped before it is joined, or the join would wait on a running
    // loop. A test that joined it already, or never started it, goes straight to the close, which
    // therefore has to cope with a server that is closed or was never opened.
    void TearDown() override {
        if (acceptThread.joinable()) {
            stopControlSocket(server);
            acceptThread.join();
        }
        closeControlSocket(server);
    }
    void serve() {
        ASSERT_TRUE(openControlSocket(server, path));
        // The handler owns a share of the list, so the list lives as long as any copy of the
        // handler.
        auto sink = received;
        acceptThread = std::thread([this, sink] {
            runAcceptLoop(server, [sink](const std::string& line, LineTiming) {
                std::lock_guard<std::mutex> lock(sink->mutex);
                sink->lines.push_back(line);
                sink->changed.notify_all();
                // A command that runs out of memory: it must end that line only.
                if (line == "THROW") throw std::bad_alloc();
                return std::string();
            });
        });
    }

    TempDir temp;
    // This reference and the path below are initialised from temp, so temp must stay declared
    // before them.
    const std::string& folder = temp.root;
    const std::string path = temp.root + "/s";
    ControlSocketServer server;
    std::thread acceptThread;
    std::shared_ptr<Received> received = std::make_shared<Received>();
};

// A socket file whose server is gone: bound, then closed without removing the file.
void leaveDeadSocket(const std::string& path) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // bind alone creates the file. Nothing ever listens on it, so a connection attempt is refused.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
}

TEST_F(ControlSocket, SocketFileIsOwnerOnlyAndReplacesADeadSocket) {
    leaveDeadSocket(path);
    // The mask can only be read by setting it: the second call returns what serve() left, and the
    // third puts the process's own mask back. Under 022 a plain bind would leave the group and
    // others some access, so the 0600 expected below has to come from the server.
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

TEST_F(ControlSocket, PathsThatAreNotOursAreLeftAlone) {
    serve();
    ControlSocketServer second;
    std::string why;
    EXPECT_FALSE(openControlSocket(second, path, &why));
    EXPECT_EQ(why, "another engine is listening on " + path);
    EXPECT_EQ(second.listenFd, -1);

    const std::string file = folder + "/notes.txt";
    std::ofstream(file) << "keep me";
    const std::string dir = folder + "/dir";
    mkdir(dir.c_str(), 0755);
    const std::string link = folder + "/link";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // The link leads to the regular file, and the refusal must name the link itself, not its
    // target.
    for (const std::string& planted : {file, dir, link}) {
        EXPECT_FALSE(openControlSocket(second, planted, &why)) << planted;
        EXPECT_EQ(why, planted + " exists and is not a socket; it is left as it is");
    }
    EXPECT_EQ(readFile(file), "keep me");
    struct stat st {};
    EXPECT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // lstat looks at the link itself; stat would follow it and report the text file.
    EXPECT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // The first server still gets its lines.
    const int fd = connectTo(path);
    sendText(fd, "STILL HERE\n");
    close(fd);
    ASSERT_TRUE(received->waitForCount(1));
}

TEST_F(ControlSocket, ClosingRemovesOnlyTheSocketItBound) {
    serve();
    stopControlSocket(server);
    // Once joined, the thread is no longer joinable, so TearDown skips the stop and only closes
    // again.
    acceptThread.join();
    // Another server has taken the path since: its file stays.
    unlink(path.c_str());
    // The new file has the same name and type as the one the server bound, so neither is enough to
    // tell whose it is.
    leaveDeadSocket(path);
    closeControlSocket(server);
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0);

    ControlSocketServer own;
    // Opening replaces the dead socket, so this time the file is the server's own and closing must
    // remove it.
    ASSERT_TRUE(openControlSocket(own, path));
    closeControlSocket(own);
    EXPECT_NE(lstat(path.c_str(), &st), 0);
}

TEST_F(ControlSocket, TwoClientsAtOnceKeepTheirOwnOrder) {
    serve();
    const int a = connectTo(path);
    const int b = connectTo(path);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Lines may be split across writes: "A1\nA" followed by "2\nA3 unterminated" must give A1 and
    // A2. For b, the empty line is dropped but the carriage return is kept, so its second line is
    // "B2\r". That makes four lines in all.
    sendText(a, "A1\nA");
    sendText(b, "B1\n\nB2\r\n");
    sendText(a, "2\nA3 unterminated");
    close(b);
    close(a);
    ASSERT_TRUE(received->waitForCount(4));
    // The order between two connections is not fixed, so lines are separated by their first letter
    // and the order is checked per client.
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

// True when the server has ended fd's connection (end of stream or reset) by now.
bool endedByServer(int fd) {
    // With a zero timeout poll only looks: an open connection with nothing to read gives false. If
    // the server has sent data, one byte of it is consumed and the result is false as well.
    pollfd ready {fd, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) return false;
    char byte = 0;
    return read(fd, &byte, 1) <= 0;
}

// What the server sends fd before ending it, read until its end (at most 2 s).
std::string readUntilEnd(int fd) {
    std::string text;
    char buffer[256];
    while (true) {
        pollfd ready {fd, POLLIN, 0};
        // The 2 seconds start anew for each chunk. The marker makes a connection that stays open
        // differ from the expected text.
        if (poll(&ready, 1, 2000) <= 0) return text + "(no end)";
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return text;
        text.append(buffer, std::size_t(got));
    }
}

TEST_F(ControlSocket, AtTheCapTheIdleLongestMakesRoomElseTheNewcomerIsBusy) {
    server.limits.maxConnections = 4;
    server.limits.evictableIdle = std::chrono::milliseconds(300);
    serve();
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(connectTo(path));
        ASSERT_GE(clients.back(), 0);
        // Waiting for each line before the next client connects fixes the order of last activity
        // as 0, 1, 2, 3. The four pauses add up to about 200 ms, so even client 0 is below the 300
        // ms limit when the fifth connection comes.
        sendText(clients.back(), std::to_string(i) + "\n");
        ASSERT_TRUE(received->waitForCount(clients.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // client 0 idle longest
    }
    // Every place in use within the last 300 ms: refused at once.
    const int early = connectTo(path);
    ASSERT_GE(early, 0);
    EXPECT_EQ(readUntilEnd(early), "ERR|busy\n");
    close(early);

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sendText(clients[0], "\n \n\r\n");  // blank lines: not activity, and never run
    sendText(clients[1], "KEEP\n");
    ASSERT_TRUE(received->waitForCount(5));
    // Blank lines never reach the list, so no count tells when they have been read; the pause
    // gives the server time for them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::size_t expected = 5;
    // Both newcomers find the four places taken. A gets the place of client 0; B then finds 1 and
    // A recently active and 2 idle longer than 3, so 2 goes.
    for (const char* name : {"A", "B"}) {
        const int newcomer = connectTo(path);
        ASSERT_GE(newcomer, 0);
        sendText(newcomer, std::string(name) + "\n");
        clients.push_back(newcomer);
        ASSERT_TRUE(received->waitForCount(++expected));
    }
    // Clients 0 and 2 made room, in that order; 1 (just active) and 3 (no older than 2) stay.
    EXPECT_EQ(readUntilEnd(clients[0]), "");
    EXPECT_EQ(readUntilEnd(clients[2]), "");
    EXPECT_FALSE(endedByServer(clients[1]));
    EXPECT_FALSE(endedByServer(clients[3]));
    const std::vector<std::string> lines = received->snapshot();
    // Skips the four opening lines "0" to "3"; a blank line that had been run would show up here.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
              (std::vector<std::string>{"KEEP", "A", "B"}));
    for (int fd : clients) close(fd);
}

// Lines that may have waited past the bound behind a slow one are handed over as late, not
// run: whether they came in the slow line's read or while it ran. Lines after are run.
TEST_F(ControlSocket, LinesThatWaitedBehindASlowOneAreNotRunLate) {
    server.limits.maxLineWait = std::chrono::milliseconds(200);
    ASSERT_TRUE(openControlSocket(server, path));
    auto sink = received;
    acceptThread = std::thread([this, sink] {
        runAcceptLoop(server, [sink](const std::string& line, LineTiming timing) {
            // Sleeps before taking the lock, so that the list stays free while the slow line runs.
            if (timing == LineTiming::OnTime && line == "SLOW")
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            std::lock_guard<std::mutex> lock(sink->mutex);
            sink->lines.push_back((timing == LineTiming::TooLate ? "late " : "") + line);
            sink->changed.notify_all();
            return std::string();
        });
    });
    const int fd = connectTo(path);
    // SLOW takes 400 ms against a bound of 200 ms. BEHIND comes with it and waits about 400 ms;
    // DURING is sent 100 ms later and waits about 300 ms. FRESH is sent only after those three are
    // recorded, so nothing holds it up.
    sendText(fd, "SLOW\nBEHIND\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sendText(fd, "DURING\n");
    ASSERT_TRUE(received->waitForCount(3));
    sendText(fd, "FRESH\n");
    ASSERT_TRUE(received->waitForCount(4));
    EXPECT_EQ(received->snapshot(),
              (std::vector<std::string>{"SLOW", "late BEHIND", "late DURING", "FRESH"}));
    close(fd);
}

// A client that sends lines faster than they run keeps the socket full for longer than the
// bound, yet no line waits that long: every one runs.
TEST_F(ControlSocket, AStreamOfQuickLinesRunsWholeThoughItOutlastsTheBound) {
    server.limits.maxLineWait = std::chrono::milliseconds(400);
    ASSERT_TRUE(openControlSocket(server, path));
    // Atomic because the handler counts on another thread while the test polls.
    auto late = std::make_shared<std::atomic<int>>(0);
    auto run = std::make_shared<std::atomic<int>>(0);
    acceptThread = std::thread([this, late, run] {
        runAcceptLoop(server, [late, run](const std::string&, LineTiming timing) {
            if (timing == LineTiming::TooLate) {
                ++*late;
                return std::string();
            }
            // 30 us of work per line: 20 000 lines keep the connection busy for 0.6 s or more.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(30);
            while (std::chrono::steady_clock::now() < until) {
            }
            ++*run;
            return std::string();
        });
    });
    constexpr int kLines = 20000;
    std::string text;
    for (int i = 0; i < kLines; ++i) text += "LINE " + std::string(94, 'x') + "\n";  // 100 bytes
    const int fd = connectTo(path);
    const auto started = std::chrono::steady_clock::now();
    // These are 2,000,000 bytes in one blocking write, which returns only when the last of them is
    // queued, so the server has to read meanwhile.
    sendText(fd, text);
    // Ends only the sending direction: the server sees the end of the stream after the last line,
    // while the descriptor stays open.
    shutdown(fd, SHUT_WR);
    // Waits up to about 10 seconds. Late lines count as well, so a failing run ends as soon as
    // each line is accounted for.
    for (int i = 0; i < 1000 && *run + *late < kLines; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Without this check, zero late lines could simply mean that the whole stream fitted within
    // the bound.
    EXPECT_GT(std::chrono::steady_clock::now() - started, server.limits.maxLineWait);
    EXPECT_EQ(*late, 0);
    EXPECT_EQ(*run, kLines);
    close(fd);
}

TEST_F(ControlSocket, StoppingEndsEveryConnectionAndJoinsItsThread) {
    serve();
    std::vector<int> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(connectTo(path));
        sendText(clients.back(), i == 0 ? "partial line" : "LINE\n");
    }
    ASSERT_TRUE(received->waitForCount(7));  // every connection but the first is served
    stopControlSocket(server);
    acceptThread.join();
    for (int fd : clients) {
        // The check does not wait, so the connections must have ended by the time the accept
        // thread is joined.
        EXPECT_TRUE(endedByServer(fd));
        close(fd);
    }
}

TEST_F(ControlSocket, IdleAndUnfinishedConnectionsAreClosedBusyOnesStay) {
    server.limits.idleTimeout = std::chrono::milliseconds(400);
    server.limits.unfinishedLineTimeout = std::chrono::milliseconds(200);
    serve();
    const int idle = connectTo(path);
    const int trickle = connectTo(path);  // one byte at a time, never a line feed
    const int busy = connectTo(path);     // a whole line every 100 ms
    ASSERT_GE(idle, 0);
    ASSERT_GE(trickle, 0);
    ASSERT_GE(busy, 0);
    bool trickleEnded = false;
    for (int i = 0; i < 8; ++i) {  // twice the idle time
        sendText(busy, "BUSY\n");
        // The gaps of 100 ms are shorter than both timeouts, so a timer that each byte renewed
        // would never close this connection. MSG_NOSIGNAL keeps a send after the server's close
        // from killing the test process with SIGPIPE.
        send(trickle, "x", 1, MSG_NOSIGNAL);
        if (i == 2) {
            EXPECT_FALSE(endedByServer(idle)) << "idle for 200 ms only";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        trickleEnded = trickleEnded || endedByServer(trickle);
    }
    EXPECT_TRUE(endedByServer(idle));
    EXPECT_TRUE(trickleEnded);
    EXPECT_FALSE(endedByServer(busy));
    sendText(busy, "THROW\nAFTER\n");
    // Eight BUSY lines, THROW, which is recorded before it throws, and AFTER.
    ASSERT_TRUE(received->waitForCount(10));
    const std::vector<std::string> lines = received->snapshot();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "BUSY"), 8);
    EXPECT_EQ(lines.back(), "AFTER") << "a throwing command ends that line only";
    close(idle);
    close(trickle);
    close(busy);
}

TEST_F(ControlSocket, UnusablePathsFail) {
    EXPECT_FALSE(openControlSocket(server, "/no/such/dir/s"));
    // Longer than a Unix socket address can hold, so the path must be refused rather than cut
    // short.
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
    // The child has to leave through _exit: returning would run TearDown and the remaining tests a
    // second time. Its exit code tells the parent which step failed, with 0 for the expected
    // outcome.
    if (child == 0) {
        // The group is changed first, because after setuid the process would no longer have the
        // right to do it.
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
    // The list must hold OWN alone, which shows that the other user's line was not handed over.
    ASSERT_TRUE(received->waitForCount(1));
    EXPECT_EQ(received->snapshot(), (std::vector<std::string>{"OWN"}));
}

}  // namespace
