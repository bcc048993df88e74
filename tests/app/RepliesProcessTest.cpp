// Answers on request: after REPLIES|1 a connection gets "OK" or "ERR|reason" for every line
// (a query's reply for a query); a connection that never asks sees only query replies, as
// before; veldrun-send and examples/client.py turn answers on and fail on an ERR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "ProcessHarness.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

class Replies : public ::testing::Test {
protected:
    void SetUp() override {
        spawnProgram(engine, "veldrun-sampler",
                     {"--audio", "null", "--socket", socket, "--verbose", "--factory-bank",
                      std::string(VELDRUN_SOURCE_DIR) + "/FactoryBank"},
                     temp.root, SpawnOptions{temp.root, temp.root, "", 0});
        ASSERT_TRUE(waitForSocketFile(socket, 10s));
    }
    void TearDown() override {
        kill(engine.pid, SIGTERM);
        EXPECT_EQ(waitForExit(engine, 5s), 0);
    }
    // Opens a connection (the engine may still be starting to listen).
    int open() {
        int fd = -1;
        for (int i = 0; i < 200 && fd < 0; ++i) {
            fd = connectTo(socket);
            if (fd < 0) std::this_thread::sleep_for(10ms);
        }
        timeval wait{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        return fd;
    }
    // Sends text, ends the connection's sending side and returns everything the engine sent
    // back before it closed.
    static std::string finish(int fd, const std::string& text) {
        EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
        shutdown(fd, SHUT_WR);
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) got.append(buffer, std::size_t(n));
        close(fd);
        return got;
    }
    static std::vector<std::string> linesOf(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TempDir temp;
    const std::string socket = temp.file("s");
    ChildProcess engine;
};

const char* const kVoice = "|60|100|0.2|1.0|0|0|0";

TEST_F(Replies, EveryLineIsAnsweredAndOthersSeeTheOneWayProtocol) {
    // Each line and the start of its answer ("" for a line answered by nothing).
    const std::string rhodes = std::string("VOICE|5|Factory_RhodesEP") + kVoice;
    const struct {
        std::string line;
        std::string answer;
    } cases[] = {
        {"REPLIES|1", "OK"},
        {"MASTER|0.8", "OK"},
        {rhodes, "OK"},
        {"", ""},  // a blank line is no command: no answer
        {"MASTER|loud", "ERR|field 1 \"loud\" is not a number"},
        {"MASTER|0,8", "ERR|field 1 \"0,8\" is not a number"},
        {"CH_MIX|5|1.0|x", "ERR|field 3 \"x\" is not a number"},
        {"voice|5|Factory_RhodesEP", "ERR|unknown command word \"voice\""},
        {"VOICE|5|Factory_RhodesEP", "ERR|VOICE needs 10 fields, got 3"},
        {"ZONE|5|missing.flac|1|0|0|0|0|0.5|0.25|0.8|0|0", "ERR|sample not loaded: "},
        {"STATUS", "rate="},
        {"", "END"},  // the rest of STATUS's reply
        {"REPLIES|2", "ERR|REPLIES takes 1 (answer every line) or 0, not \"2\""},
        {"SET_JSON_DIR|" + temp.root + "/missing", "ERR|manifest folder \"" + temp.root + "/missing\""},
        {rhodes, "ERR|voice \"Factory_RhodesEP\" not resolved: "},
        {"REPLIES|0", ""},
        {"voice|5", ""},
        {"MASTER|0.8", ""},
    };
    std::string text;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        if (!(c.line.empty() && c.answer == "END")) text += c.line + "\n";
        if (!c.answer.empty()) expected.push_back(c.answer);
    }

    // A second connection, open at the same time and never asking, sends the same lines
    // (without REPLIES) around a query: it gets that query's reply and nothing else.
    const int quiet = open();
    const int asking = open();
    ASSERT_GE(quiet, 0);
    ASSERT_GE(asking, 0);
    const std::vector<std::string> answers = linesOf(finish(asking, text));
    std::string all;
    for (const std::string& a : answers) all += a + "\n";
    ASSERT_EQ(answers.size(), expected.size()) << all;
    for (std::size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i].rfind(expected[i], 0), 0u) << answers[i] << " vs " << expected[i];

    std::string oneWay = "SET_JSON_DIR|" + std::string(VELDRUN_SOURCE_DIR) + "/FactoryBank\n";
    for (const auto& c : cases)
        if (c.line.rfind("REPLIES", 0) != 0 && c.line.rfind("SET_JSON_DIR", 0) != 0) oneWay += c.line + "\n";
    const std::vector<std::string> quietGot = linesOf(finish(quiet, oneWay));
    ASSERT_EQ(quietGot.size(), 2u);
    EXPECT_EQ(quietGot[0].rfind("rate=", 0), 0u) << quietGot[0];
    EXPECT_EQ(quietGot[1], "END");

    // --verbose tells the numbers that did not read, without an answer being asked for.
    std::string err;
    for (int i = 0; i < 200; ++i) {
        err = readWholeFile(engine.stderrPath);
        if (err.find("\"MASTER|loud\"", err.find("\"MASTER|loud\"") + 1) != std::string::npos) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(err.find("veldrun-sampler: MASTER: field 1 \"loud\" is not a number (read leniently): \"MASTER|loud\""),
              std::string::npos) << err;
}

TEST_F(Replies, ClientsFailOnAnErrAndSayWhy) {
    const struct {
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"veldrun-send", {"MASTER|0.8", "voice|5", "MASTER|loud", "PANIC"}, 1,
         "veldrun-send: \"voice|5\": unknown command word \"voice\"\n"
         "veldrun-send: \"MASTER|loud\": field 1 \"loud\" is not a number\n"},
        {"veldrun-send", {"MASTER|0.8", "PANIC"}, 0, ""},
        {"veldrun-send", {"--no-replies", "voice|5"}, 0, ""},
        {"examples/client.py", {"MASTER|0.8", "voice|5"}, 1,
         "client.py: 'voice|5': unknown command word \"voice\"\n"},
        {"examples/client.py", {"--no-replies", "voice|5"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + c.args[0]);
        std::vector<std::string> args = {"--socket", socket};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess client;
        if (c.program == "veldrun-send") {
            spawnProgram(client, c.program, args, temp.root, SpawnOptions{temp.root, temp.root, "", 0});
        } else {
            args.insert(args.begin(), std::string(VELDRUN_SOURCE_DIR) + "/" + c.program);
            spawnProgramAt(client, "/usr/bin/python3", args, temp.root,
                           SpawnOptions{temp.root, temp.root, "", 0});
        }
        EXPECT_EQ(waitForExit(client, 10s), c.status);
        EXPECT_EQ(readWholeFile(client.stderrPath), c.err);
        EXPECT_EQ(readWholeFile(client.stdoutPath), "");
    }
}

}  // namespace
