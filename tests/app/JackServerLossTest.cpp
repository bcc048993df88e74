// The engine as one JACK client that outlives its server: a real (dummy-driver) server
// started, killed and started again by the test, a probe client playing MIDI into the
// engine and capturing its output. Skipped where jackd cannot start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "JackHarness.h"
#include "ProcessHarness.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"
#include "tools/analysis/AudioAnalysis.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
// Not the engine's own 128: the reports must show what the server really runs.
constexpr int kServerPeriod = 256;
// The server comes back at another rate, as a studio's may: the engine follows it.
constexpr int kRestartRate = 48000;
constexpr float kSoundThreshold = 1e-3f;

double millisSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One STATUS reply's fields by key; empty when the engine does not answer.
std::map<std::string, std::string> statusOf(const std::string& socketPath) {
    std::map<std::string, std::string> fields;
    const int fd = connectTo(socketPath);
    if (fd < 0) return fields;
    timeval wait{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    const std::string ask = "STATUS\n";
    std::string reply;
    if (write(fd, ask.data(), ask.size()) == ssize_t(ask.size())) {
        char buffer[4096];
        while (reply.find("END\n") == std::string::npos) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            reply.append(buffer, std::size_t(got));
        }
    }
    close(fd);
    const std::string line = reply.substr(0, reply.find('\n'));
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t bar = std::min(line.find('|', at), line.size());
        const std::string field = line.substr(at, bar - at);
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos) fields[field.substr(0, equals)] = field.substr(equals + 1);
        at = bar + 1;
    }
    return fields;
}

long firstSound(const std::vector<float>& x) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > kSoundThreshold) return long(i);
    return -1;
}

class JackServerLoss : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!server.start(kRate, kServerPeriod, why)) GTEST_SKIP() << "no JACK server: " << why;
        ASSERT_TRUE(probe.open(why)) << why;
    }

    void startEngine(std::vector<std::string> args) {
        args.insert(args.end(), {"--audio", "jack", "--socket", socketPath()});
        SpawnOptions options;
        options.home = temp.root;
        spawnProgram(engine, "veldrun-sampler", args, temp.root, options);
        ASSERT_TRUE(waitForSocketFile(socketPath(), 10s)) << stderrText();
        ASSERT_TRUE(waitUntil([&] { return !statusOf(socketPath()).empty(); }, 5s));
    }

    // Waits until the engine's MIDI input follows the probe and its outputs feed the probe.
    bool linkProbe(const std::string& client) {
        return waitUntil([&] {
            return probe.midiConnected() &&
                   probe.connectFrom(client + ":out_left", client + ":out_right");
        }, 5s);
    }

    // Plays a note-on at once and captures seconds of the engine's output; the frame of
    // the first sound from the capture's start, or -1.
    long playNoteAndListen(std::uint8_t key, double seconds) {
        probe.arm({{probe.frameNow(), {0x90, key, 100}}}, seconds);
        if (!waitUntil([&] { return probe.captureDone(); }, 10s)) return -1;
        return firstSound(probe.capturedLeft());
    }

    bool stderrHas(const std::string& text) { return stderrText().find(text) != std::string::npos; }
    std::string stderrText() { return readWholeFile(engine.stderrPath); }
    std::string socketPath() const { return temp.root + "/s"; }

    TempDir temp;
    JackServer server;
    JackProbe probe;
    ChildProcess engine;
};

TEST_F(JackServerLoss, OneClientNamedByJackNameReportsTheServersBufferSize) {
    ASSERT_NO_FATAL_FAILURE(startEngine({"--jack-name", "stage-left", "--no-autoconnect", "--midi",
                                         "--midi-api", "jack", "--period", "128"}));
    ASSERT_TRUE(waitUntil([&] {
        const auto ports = probe.allPorts();
        return std::count(ports.begin(), ports.end(), "stage-left:midi_in") == 1;
    }, 5s)) << stderrText();
    std::vector<std::string> clients;
    for (const std::string& port : probe.allPorts()) {
        const std::string client = port.substr(0, port.find(':'));
        if (std::find(clients.begin(), clients.end(), client) == clients.end()) clients.push_back(client);
        if (client == "stage-left") {
            const std::string name = port.substr(port.find(':') + 1);
            EXPECT_TRUE(name == "out_left" || name == "out_right" || name == "midi_in") << port;
        }
    }
    std::sort(clients.begin(), clients.end());
    EXPECT_EQ(clients, (std::vector<std::string>{"stage-left", "system", JackProbe::kName}));
    EXPECT_TRUE(probe.connectionsOf("stage-left:out_left").empty()) << "--no-autoconnect";

    const auto status = statusOf(socketPath());
    EXPECT_EQ(status.at("period"), std::to_string(kServerPeriod));
    EXPECT_EQ(status.at("rate"), std::to_string(kRate));
    EXPECT_EQ(status.at("audio"), "JACK client \"stage-left\"");
    // One start-up line and nothing else.
    const std::string said = stderrText();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("listening on " + socketPath()), std::string::npos) << said;
    EXPECT_NE(said.find("JACK client \"stage-left\", 44100 Hz, 256-frame periods"), std::string::npos)
        << said;
    kill(engine.pid, SIGTERM);
    EXPECT_EQ(waitForExit(engine, 5s), 0);
}

// A server period of 2048 frames, twice the longest block the engine renders: every part
// of each period carries the note, at its pitch.
TEST_F(JackServerLoss, APeriodLongerThanTheEnginesBlockIsRenderedWhole) {
    constexpr int kLongPeriod = 2048;
    probe.close();
    server.stop();
    std::string why;
    ASSERT_TRUE(server.start(kRate, kLongPeriod, why)) << why;
    ASSERT_TRUE(probe.open(why)) << why;
    ASSERT_NO_FATAL_FAILURE(startEngine({"--midi", JackProbe::kName, "--midi-api", "jack"}));
    EXPECT_EQ(statusOf(socketPath())["period"], std::to_string(kLongPeriod));
    ASSERT_TRUE(linkProbe("veldrun-sampler")) << stderrText();
    const long onset = playNoteAndListen(69, 1.5);
    ASSERT_GE(onset, 0);
    const std::vector<float>& x = probe.capturedLeft();
    const std::size_t from = std::size_t(onset) + kLongPeriod;
    ASSERT_GT(x.size(), from + 4 * kLongPeriod);
    // Quarter periods: a slice left unrendered would be a silent one.
    for (std::size_t at = from; at + kLongPeriod / 4 <= from + 4 * kLongPeriod; at += kLongPeriod / 4) {
        float peak = 0.0f;
        for (std::size_t i = at; i < at + kLongPeriod / 4; ++i) peak = std::max(peak, std::fabs(x[i]));
        EXPECT_GT(peak, 10 * kSoundThreshold) << "frames " << at - from << " after the first period";
    }
    EXPECT_NEAR(midiNoteOf(estimatePitchHz(x.data() + from, 8192, kRate)), 69.0, 0.2);
    kill(engine.pid, SIGTERM);
    EXPECT_EQ(waitForExit(engine, 5s), 0);
}

// A held note sounds; the server dies under it; the engine says so, stays up and keeps
// time; the server comes back (at another rate) and so do the outputs, their connections
// and the MIDI port, with notes at their pitch at the new rate.
TEST_F(JackServerLoss, TheEngineOutlivesItsServerAndComesBackWithSoundAndMidi) {
    const std::string wav = temp.root + "/out.wav";
    ASSERT_NO_FATAL_FAILURE(startEngine({"--midi", JackProbe::kName, "--midi-api", "jack",
                                         "--record", wav}));
    ASSERT_TRUE(linkProbe("veldrun-sampler")) << stderrText();
    EXPECT_EQ(probe.connectionsOf("veldrun-sampler:out_left").size(), 2u) << "system and probe";
    ASSERT_GE(playNoteAndListen(60, 0.5), 0) << "the note sounds before the loss";

    // The probe leaves first: its own library would wait on the dead server.
    probe.close();
    const auto killed = Clock::now();
    server.crash();
    ASSERT_TRUE(waitUntil([&] { return stderrHas("audio output lost"); }, 3s)) << stderrText();
    const double lossNoticed = millisSince(killed);
    EXPECT_EQ(statusOf(socketPath())["audio"], "lost");
    EXPECT_EQ(statusOf(socketPath())["voices"], "1") << "the held note goes on";
    // Time goes on: the recording keeps growing while there is no server.
    const long long before = fileSize(wav);
    std::this_thread::sleep_for(600ms);
    EXPECT_GT(fileSize(wav), before + 4 * 44100LL) << "half a second of stereo float, at least";

    std::string why;
    ASSERT_TRUE(server.start(kRestartRate, kServerPeriod, why)) << why;
    const auto restarted = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return stderrHas("audio output back"); }, 3s)) << stderrText();
    const double outputBack = millisSince(restarted);
    ASSERT_TRUE(probe.open(why)) << why;
    ASSERT_TRUE(linkProbe("veldrun-sampler")) << "MIDI port and outputs return\n" << stderrText();
    const double linked = millisSince(restarted);
    const long onset = playNoteAndListen(64, 0.6);
    ASSERT_GE(onset, 0) << "a note played after the return sounds";
    const double soundBack = linked + 1000.0 * double(onset) / kRestartRate;
    const std::vector<float>& x = probe.capturedLeft();
    ASSERT_GT(x.size(), std::size_t(onset) + 2400 + 8192);
    EXPECT_NEAR(midiNoteOf(estimatePitchHz(x.data() + onset + 2400, 8192, kRestartRate)), 64.0, 0.2);
    const auto status = statusOf(socketPath());
    EXPECT_EQ(status.at("audio"), "JACK client \"veldrun-sampler\"");
    EXPECT_EQ(status.at("rate"), std::to_string(kRestartRate));
    EXPECT_EQ(probe.connectionsOf("veldrun-sampler:out_left").size(), 2u) << "autoconnected again";
    std::printf("server loss noticed after %.0f ms; output back %.0f ms after the restart; "
                "a new note sounding %.0f ms after it\n", lossNoticed, outputBack, soundBack);
    RecordProperty("loss_noticed_ms", std::to_string(lossNoticed));
    RecordProperty("output_back_ms", std::to_string(outputBack));
    EXPECT_LT(soundBack, 2000.0);

    const std::string said = stderrText();
    EXPECT_NE(said.find("with its MIDI input"), std::string::npos) << said;
    kill(engine.pid, SIGTERM);
    EXPECT_EQ(waitForExit(engine, 5s), 0);
}

// With the audio elsewhere, MIDI input has a JACK client of its own, which comes back too.
TEST_F(JackServerLoss, AMidiOnlyClientComesBackWithItsServer) {
    SpawnOptions options;
    options.home = temp.root;
    spawnProgram(engine, "veldrun-sampler",
                 {"--audio", "null", "--midi", JackProbe::kName, "--midi-api", "jack", "--socket",
                  socketPath(), "--jack-name", "keys-only"},
                 temp.root, options);
    ASSERT_TRUE(waitForSocketFile(socketPath(), 10s)) << stderrText();
    ASSERT_TRUE(waitUntil([&] { return probe.midiConnected(); }, 5s)) << stderrText();
    probe.close();
    server.crash();
    ASSERT_TRUE(waitUntil([&] { return stderrHas("MIDI input lost"); }, 3s)) << stderrText();
    std::string why;
    ASSERT_TRUE(server.start(kRate, kServerPeriod, why)) << why;
    ASSERT_TRUE(probe.open(why)) << why;
    EXPECT_TRUE(waitUntil([&] { return probe.midiConnected(); }, 3s)) << stderrText();
    const auto ports = probe.allPorts();
    EXPECT_EQ(std::count(ports.begin(), ports.end(), "keys-only:midi_in"), 1);
    EXPECT_TRUE(stderrHas("MIDI input back")) << stderrText();
    EXPECT_EQ(statusOf(socketPath())["audio"], "null backend (no audio device)");
    kill(engine.pid, SIGTERM);
    EXPECT_EQ(waitForExit(engine, 5s), 0);
}

TEST_F(JackServerLoss, SigtermDuringTheLossEndsTheEngineWithinTwoSeconds) {
    for (const bool crash : {true, false}) {
        SCOPED_TRACE(crash ? "server killed" : "server stopped");
        std::string why;
        if (crash) {
            ASSERT_NO_FATAL_FAILURE(startEngine({"--midi", "--midi-api", "jack"}));
            probe.close();
            server.crash();
        } else {
            ASSERT_TRUE(server.start(kRate, kServerPeriod, why)) << why;
            ASSERT_NO_FATAL_FAILURE(startEngine({"--midi", "--midi-api", "jack"}));
            server.stop();
        }
        ASSERT_TRUE(waitUntil([&] { return stderrHas("audio output lost"); }, 3s)) << stderrText();
        const auto sent = Clock::now();
        kill(engine.pid, SIGTERM);
        EXPECT_EQ(waitForExit(engine, 5s), 0);
        const double took = millisSince(sent);
        std::printf("SIGTERM during the loss (%s): exit after %.0f ms\n",
                    crash ? "server killed" : "server stopped", took);
        EXPECT_LT(took, 2000.0);
        EXPECT_NE(access(socketPath().c_str(), F_OK), 0) << "socket file removed";
    }
}

}  // namespace
