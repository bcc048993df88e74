// The query words against the engine process: lists from the demo bank and test fonts, and
// STATUS meters after renders whose levels are known.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "ProcessHarness.h"
#include "support/FlacWriter.h"
#include "support/Sf2Writer.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

const std::string kDemoBank = std::string(VELDRUN_SOURCE_DIR) + "/FactoryBank";

class QueryProcess : public ::testing::Test {
protected:
    void SetUp() override {
        SpawnOptions options;
        options.home = temp.root;
        spawnProgram(engine, "veldrun-sampler",
                     {"--audio", "null", "--socket", socketPath(), "--factory-bank", kDemoBank,
                      "--record", temp.file("out.wav")},
                     temp.root, options);
        ASSERT_TRUE(waitForSocketFile(socketPath(), 5s));
        // The file exists from bind on; connections are taken once the engine listens.
        for (int i = 0; i < 200 && fd < 0; ++i) {
            fd = connectTo(socketPath());
            if (fd < 0) std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(fd, 0);
        timeval wait{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    }
    void TearDown() override {
        if (fd >= 0) close(fd);
        if (engine.pid > 0) {  // the test may have ended it already
            kill(engine.pid, SIGTERM);
            waitForExit(engine, 5s);
        }
    }
    std::string socketPath() const { return temp.root + "/s"; }

    void send(const std::string& lines) {
        ASSERT_EQ(write(fd, lines.data(), lines.size()), ssize_t(lines.size()));
    }
    // Sends lines and reads the reply up to and including its "END" line.
    std::string ask(const std::string& lines) {
        send(lines);
        std::string reply;
        char buffer[4096];
        while (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "END\n") != 0) {
            const ssize_t got = read(fd, buffer, sizeof(buffer));
            if (got <= 0) break;
            reply.append(buffer, std::size_t(got));
        }
        return reply;
    }
    // The fields of a STATUS reply by key.
    std::map<std::string, std::string> status() {
        const std::string reply = ask("STATUS\n");
        std::map<std::string, std::string> fields;
        EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 2) << reply;
        std::size_t at = 0;
        const std::size_t end = reply.find('\n');
        while (at < end) {
            const std::size_t bar = std::min(reply.find('|', at), end);
            const std::string field = reply.substr(at, bar - at);
            const std::size_t equals = field.find('=');
            if (equals != std::string::npos) fields[field.substr(0, equals)] = field.substr(equals + 1);
            at = bar + 1;
        }
        return fields;
    }

    TempDir temp;
    ChildProcess engine;
    int fd = -1;
};

TEST_F(QueryProcess, ListsTheDemoBankVoicesAndTheWinningFontOfEachPreset) {
    EXPECT_EQ(ask("LIST_VOICES\n"),
              "VOICE|Factory_RhodesEP|Electric Piano|Piano|Piano\n"
              "VOICE|Factory_SymphStrings1|Symphony Strings|Strings|Strings\n"
              "VOICE|Factory_StandardDrums|Standard Kit|Drums|Drums\n"
              "VOICE|Factory_FingerBass||Bass|\n"
              "END\n");

    // Two fonts both define 0:0; the one scanned later plays it.
    const std::string first = temp.makeDir("a") + "/first.sf2";
    Sf2TestFont alpha = simpleFont("Alpha", 0, 0);
    alpha.presets.push_back(alpha.presets[0]);
    alpha.presets[1].name = "Beta|Two";  // a '|' must not add a field
    alpha.presets[1].program = 1;
    ASSERT_TRUE(writeBytes(first, sf2FileBytes(alpha.lists())));
    const std::string second = temp.makeDir("b") + "/second.sf2";
    Sf2TestFont gamma = simpleFont("Gamma", 0, 0);
    gamma.presets.push_back(gamma.presets[0]);
    gamma.presets[1].name = "Kit";
    gamma.presets[1].bank = 128;
    ASSERT_TRUE(writeBytes(second, sf2FileBytes(gamma.lists())));

    EXPECT_EQ(ask("LIST_PRESETS\n"), "END\n");
    EXPECT_EQ(ask("SET_SF2_DIR|" + temp.file("a") + "\nSET_SF2_DIR|" + temp.file("b") +
                  "\nLIST_PRESETS\n"),
              "PRESET|0|0|Gamma|" + second + "\n" +
              "PRESET|0|1|Beta Two|" + first + "\n" +
              "PRESET|128|0|Kit|" + second + "\n" +
              "END\n");
    const auto fields = status();
    EXPECT_EQ(fields.at("fonts"), "2");
    EXPECT_EQ(fields.at("manifest_voices"), "4");
    EXPECT_EQ(fields.at("rate"), "44100");
    EXPECT_EQ(fields.at("period"), "128");
    EXPECT_EQ(fields.at("audio"), "null backend (no audio device)");
}

// The largest |sample| of each side of a float WAV.
std::pair<float, float> wavPeaks(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {-1.0f, -1.0f};
    std::vector<float> frames(std::size_t(info.frames) * 2);
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    float left = 0.0f, right = 0.0f;
    for (std::size_t i = 0; i + 1 < frames.size(); i += 2) {
        left = std::max(left, std::fabs(frames[i]));
        right = std::max(right, std::fabs(frames[i + 1]));
    }
    return {left, right};
}

double dbfs(float peak) { return 20.0 * std::log10(double(peak)); }

// Renders a loaded machine may preempt past their period within one STATUS window.
constexpr long kPreemptedRenders = 5;

TEST_F(QueryProcess, StatusMetersFollowWhatWasRendered) {
    // Everything before the first STATUS is silence: its meters start the window.
    const auto idle = status();
    EXPECT_EQ(idle.at("voices"), "0");
    EXPECT_EQ(idle.at("pattern"), "stopped");

    // A full-scale sine, panned hard left, through a chain with its section and limiter off.
    temp.makeDir("bank/Samples");
    ASSERT_TRUE(writeSineFlac(temp.file("bank/Samples/sine.flac"), 441.0, 44100, 1.0));
    send("SET_JSON_DIR|" + temp.file("bank") + "\nMASTER_DSP|0|0|0|0|0|0|1|0|100|0\n"
         "MASTER_LIMITER|0\nMASTER|1\nZONE|5|sine.flac|1|0|0|0|0|0.5|0.01|1|-1|0\n");
    std::this_thread::sleep_for(1500ms);
    const auto sine = status();
    EXPECT_EQ(sine.at("limited_frames"), "0");
    // Rendering fits its period. Renders are timed by the wall clock, so one preempted while
    // the suite runs in parallel counts too: a handful of the ~500 periods is tolerated.
    // Whether the null backend woke in time depends on the machine's load: only read.
    EXPECT_LE(std::stol(sine.at("overlong_renders")), kPreemptedRenders);
    EXPECT_GE(std::stol(sine.at("late_periods")), 0);
    EXPECT_GT(std::stol(sine.at("period_worst_us")), 0);  // metered by the null backend
    EXPECT_EQ(sine.at("samples"), "1");
    EXPECT_EQ(sine.at("sample_bytes"), std::to_string(2 * 44100 * sizeof(float)));

    // The same sine driven 6 dB over, limiter on: it bends the loud frames.
    send("MASTER_LIMITER|1\nMASTER|2\nZONE|5|sine.flac|1|0|0|0|0|0.5|0.01|1|-1|0\n");
    std::this_thread::sleep_for(1500ms);
    const auto driven = status();
    EXPECT_GT(std::stol(driven.at("limited_frames")), 10000);
    EXPECT_LT(std::stod(driven.at("peak_left_dbfs")), 0.0);

    // A chord of three notes: three voices playing, at least three at once.
    send("MASTER|1\nSET_JSON_DIR|" + kDemoBank + "\nVOICE|5|Factory_RhodesEP|60|100|5|1|0|0|0\n"
         "VOICE|5|Factory_RhodesEP|64|100|5|1|0|0|0\nVOICE|5|Factory_RhodesEP|67|100|5|1|0|0|0\n");
    std::this_thread::sleep_for(300ms);
    const auto chord = status();
    EXPECT_EQ(chord.at("voices"), "3");
    EXPECT_GE(std::stoi(chord.at("voices_max")), 3);
    EXPECT_LE(std::stol(chord.at("overlong_renders")), kPreemptedRenders);
    EXPECT_LT(std::stod(chord.at("load_mean")), 1.0);
    EXPECT_LE(std::stod(chord.at("load_mean")), std::stod(chord.at("load_worst")));

    // The first sine's peak against the recording (which holds only silence before it and
    // lower levels after the second STATUS but for the driven sine, measured apart above).
    close(fd);
    fd = -1;
    ASSERT_GT(engine.pid, 0);
    kill(engine.pid, SIGTERM);
    ASSERT_EQ(waitForExit(engine, 5s), 0);
    const auto [left, right] = wavPeaks(temp.file("out.wav"));
    EXPECT_NEAR(std::stod(sine.at("peak_left_dbfs")), dbfs(std::min(left, 1.0f)), 0.1)
        << "recorded peak " << left << " / " << right;
    EXPECT_NEAR(std::stod(sine.at("peak_left_dbfs")), 0.0, 0.1);
}

TEST_F(QueryProcess, AClientThatNeverReadsIsClosedAndOthersAreServed) {
    const std::string burst = [] {
        std::string lines;
        for (int i = 0; i < 100; ++i) lines += "STATUS\n";
        return lines;
    }();
    bool closed = false;
    for (int i = 0; i < 1000 && !closed; ++i) {
        closed = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL) < 0;
        if (!closed && i % 50 == 0) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(closed) << "the engine kept a connection whose replies pile up";
    close(fd);
    fd = connectTo(socketPath());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(status().at("voices"), "0");
}

}  // namespace
