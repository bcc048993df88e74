// Clients that hold the engine's connections (idle, blank-line keepers, busy ones) against
// the engine process: a front-end is still served or refused within a second, veldrun-send
// says why when it is refused, and SIGTERM still ends the engine within two seconds.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProcessHarness.h"
#include "engine/ControlSocketLimits.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"

using namespace veldrun;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kDemoBank = std::string(VELDRUN_SOURCE_DIR) + "/FactoryBank";

// Writes text to each open client every period, from one thread, until stopped.
class Keeper {
public:
    Keeper(std::vector<int>& clients, std::string text, std::chrono::milliseconds period)
        : thread_([this, &clients, text, period] {
              while (!stop_.load()) {
                  for (int fd : clients)
                      if (fd >= 0) (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                  std::this_thread::sleep_for(period);
              }
          }) {}
    ~Keeper() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Everything fd receives until "END\n" ends it, the server closes it or 5 s pass.
std::string readReply(int fd) {
    std::string reply;
    char buffer[4096];
    const Clock::time_point until = Clock::now() + 5s;
    while (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "END\n") != 0) {
        pollfd ready{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0) break;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        reply.append(buffer, std::size_t(got));
    }
    return reply;
}

}  // namespace

TEST(HostileClientProcess, AFrontEndIsServedOrRefusedAtOnceAndSigtermStillEndsTheEngine) {
    const struct {
        const char* name;
        const char* keep;  // what each of the 64 holders sends every 100 ms; nullptr: nothing
        bool served;       // the front-end is served (else refused with ERR|busy)
    } cases[] = {
        {"64 idle clients", nullptr, true},
        {"64 blank-line keepers", "\n", true},
        {"64 busy clients", "NO_SUCH_WORD\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const std::string socket = temp.root + "/s";
        ChildProcess engine;
        spawnProgram(engine, "veldrun-sampler",
                     // --verbose: the counter monitor's thread runs too, and must stop in time.
                     {"--audio", "null", "--socket", socket, "--factory-bank", kDemoBank,
                      "--verbose"},
                     temp.root, SpawnOptions{"", temp.root, "", 0});
        ASSERT_TRUE(waitForSocketFile(socket, 5s));
        std::vector<int> holders;
        for (int i = 0; i < 200 && holders.empty(); ++i) {
            const int fd = connectTo(socket);
            if (fd >= 0) holders.push_back(fd);
            else std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(holders.size(), 1u);
        while (holders.size() < std::size_t(kMaxControlConnections)) holders.push_back(connectTo(socket));
        {
            std::unique_ptr<Keeper> keeper;
            if (c.keep != nullptr) keeper = std::make_unique<Keeper>(holders, c.keep, 100ms);
            // Past the time a connection must have been idle before it makes room.
            std::this_thread::sleep_for(std::chrono::milliseconds(kEvictableIdleMs + 300));

            const Clock::time_point asked = Clock::now();
            const int frontEnd = connectTo(socket);
            ASSERT_GE(frontEnd, 0);
            ASSERT_EQ(send(frontEnd, "STATUS\n", 7, MSG_NOSIGNAL), 7);
            const std::string reply = readReply(frontEnd);
            const double waited = std::chrono::duration<double>(Clock::now() - asked).count();
            close(frontEnd);
            RecordProperty(std::string(c.name) + " wait ms", int(waited * 1000));
            EXPECT_LT(waited, 1.0) << reply;
            if (c.served) {
                EXPECT_EQ(reply.rfind("rate=", 0), 0u) << reply;
            } else {
                EXPECT_EQ(reply, "ERR|busy\n");
                ChildProcess sender;
                spawnProgram(sender, "veldrun-send", {"--socket", socket, "STATUS"}, temp.root,
                             SpawnOptions{"", temp.root, "", 0});
                EXPECT_EQ(waitForExit(sender, 10s), 1);
                EXPECT_NE(readWholeFile(sender.stderrPath).find("is busy"), std::string::npos)
                    << readWholeFile(sender.stderrPath);
                EXPECT_EQ(readWholeFile(sender.stdoutPath), "");
            }

            const Clock::time_point terminated = Clock::now();
            kill(engine.pid, SIGTERM);
            EXPECT_EQ(waitForExit(engine, 5s), 0) << readWholeFile(engine.stderrPath);
            const double ending = std::chrono::duration<double>(Clock::now() - terminated).count();
            RecordProperty(std::string(c.name) + " SIGTERM ms", int(ending * 1000));
            EXPECT_LT(ending, 2.0);
        }
        for (int fd : holders)
            if (fd >= 0) close(fd);
    }
}
