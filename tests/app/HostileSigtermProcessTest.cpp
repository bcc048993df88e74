// SIGTERM ends the engine with status 0 within two seconds while it is under attack: files
// that are not what they say, a font and a FLAC stream that decode into far more than they
// look, a client streaming lines without end, connections each holding an unfinished 1 MiB
// line. Each case starts a fresh engine, lets the attack run a moment, then times SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ProcessHarness.h"
#include "base/Limits.h"
#include "engine/ControlSocketLimits.h"
#include "support/FlacWriter.h"
#include "support/Sf2Writer.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"

using namespace veldrun;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Sends text on fd as far as the engine takes it within a second (the engine may be slow to
// read, or refuse); returns how much went.
std::size_t sendSome(int fd, const std::string& text) {
    std::size_t done = 0;
    const Clock::time_point until = Clock::now() + 1s;
    while (done < text.size() && Clock::now() < until) {
        const ssize_t sent =
            send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
            done += std::size_t(sent);
        else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        else
            std::this_thread::sleep_for(1ms);
    }
    return done;
}

// What an attack needs: the test's folder (with a bank "Bank" holding the voice Tone) and
// the engine's socket; it keeps open whatever connections it holds in fds.
struct Attack {
    const TempDir& dir;
    const std::string& socket;
    std::vector<int>& fds;
    std::atomic<bool>& stop;

    int open() {
        const int fd = connectTo(socket);
        if (fd >= 0) fds.push_back(fd);
        return fd;
    }
    void sendLines(const std::string& lines) {
        const int fd = open();
        if (fd >= 0) sendSome(fd, lines);
    }
};

void makeFifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; }

const std::string kZoneLine = "|1|0|0|0|0|0.5|0.25|0.8|0|0\n";

const struct HostileCase {
    const char* name;
    std::function<void(Attack&)> prepareAndStart;  // files, then the lines, from a thread
    const char* reported;  // what --verbose says once the attack has reached the engine
} kCases[] = {
    {"FIFOs and a device named as sample, manifest, bank index and font",
     [](Attack& a) {
         makeFifo(a.dir.file("Bank/Samples/pipe.flac"));
         makeFifo(a.dir.file("Bank/Fifo.json"));
         a.dir.writeText("Bank/Piped.json",
                         R"({"name": "Piped", "zones": [{"sample": "pipe.flac"}]})");
         ASSERT_EQ(symlink("/dev/zero", a.dir.file("Bank/bank-index.json").c_str()), 0);
         a.dir.makeDir("Fonts");
         makeFifo(a.dir.file("Fonts/x.sf2"));
         a.sendLines("SET_JSON_DIR|" + a.dir.file("Bank") + "\nSET_SF2_DIR|" + a.dir.file("Fonts") +
                     "\nZONE|5|pipe.flac" + kZoneLine + "VOICE|5|Piped|60|100|0.5|1|0|0|0\n" +
                     "VOICE|5|Fifo|60|100|0.5|1|0|0|0\n");
     },
     "Fifo.json"},
    {"a font that flattens past the zone cap",
     [](Attack& a) {
         Sf2TestFont font = simpleFont("Huge", 0, 0, 200);
         font.instruments[0].bags.assign(65535, {gen(sf2gen::kSampleId, 0)});
         font.presets.clear();
         for (uint16_t p = 0; p < 17; ++p)
             font.presets.push_back(
                 {"Huge" + std::to_string(p), p, 0, {{gen(sf2gen::kInstrument, 0)}}});
         a.dir.makeDir("Fonts");
         ASSERT_TRUE(writeBytes(a.dir.file("Fonts/huge.sf2"), sf2FileBytes(font.lists())));
         a.sendLines("SET_SF2_DIR|" + a.dir.file("Fonts") +
                     "\nVOICE|5|SF2:0:0:Huge0|60|100|0.5|1|0|0|0\n");
     },
     "zones"},
    {"a FLAC stream that does not declare its length and decodes past the frame cap",
     [](Attack& a) {
         const auto frames = uint32_t(veldrun::kMaxSampleFrames / 65535 + 2);
         ASSERT_TRUE(writeConstantFlac(a.dir.file("Bank/Samples/hidden.flac"), frames, 1000, 0));
         a.sendLines("ZONE|5|hidden.flac" + kZoneLine);
     },
     "longer than"},
    {"a client streaming pattern steps without end",
     [](Attack& a) {
         std::string steps;
         for (int i = 0; i < 2000; ++i)
             steps += "SEQ_ADD|" + std::to_string(i) + "|10|Tone|69|100|0.5|0.8|0|0|0\n";
         const int fd = a.open();
         while (fd >= 0 && !a.stop && sendSome(fd, steps) == steps.size()) {
         }
     },
     nullptr},
    {"60 connections each holding an unfinished 1 MiB line",
     [](Attack& a) {
         const std::string almost(veldrun::kMaxCommandLineBytes - 1, 'x');
         for (int i = 0; i < 60 && !a.stop; ++i) {
             const int fd = a.open();
             if (fd >= 0) sendSome(fd, almost);
         }
     },
     nullptr},
};

TEST(HostileSigtermProcess, SigtermEndsTheEngineWithinTwoSecondsUnderEachAttack) {
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.writeText("Bank/Tone.json", R"({"name": "Tone", "zones": [{"sample": "tone.flac"}]})");
        dir.makeDir("Bank/Samples");
        ASSERT_TRUE(writeSineFlac(dir.file("Bank/Samples/tone.flac"), 440.0, 44100, 0.5));
        const std::string socket = dir.file("s");
        ChildProcess engine;
        spawnProgram(engine, "veldrun-sampler",
                     {"--audio", "null", "--socket", socket, "--factory-bank", dir.file("Bank"),
                      "--verbose"},
                     dir.path(), SpawnOptions{"", dir.path(), "", 0});
        ASSERT_TRUE(waitForSocketFile(socket, 5s));

        std::vector<int> fds;
        std::atomic<bool> stop{false};
        Attack attack{dir, socket, fds, stop};
        std::thread attacker([&] { c.prepareAndStart(attack); });
        // Let the attack reach the engine (files read, lines queued) before the signal.
        std::this_thread::sleep_for(500ms);
        for (int i = 0; i < 200 && c.reported != nullptr &&
                        readWholeFile(engine.stderrPath).find(c.reported) == std::string::npos;
             ++i)
            std::this_thread::sleep_for(50ms);
        const Clock::time_point terminated = Clock::now();
        kill(engine.pid, SIGTERM);
        const auto status = waitForExit(engine, 5s);
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - terminated).count();
        stop = true;
        attacker.join();
        for (int fd : fds) close(fd);
        const std::string said = readWholeFile(engine.stderrPath);
        EXPECT_EQ(status, 0) << said;
        if (c.reported != nullptr) {
            EXPECT_NE(said.find(c.reported), std::string::npos) << said;
        }
        EXPECT_LT(ms, 2000.0);
        RecordProperty(std::string(c.name) + " SIGTERM ms", int(ms));
        std::printf("SIGTERM under attack (%s): exit after %.0f ms\n", c.name, ms);
    }
}

}  // namespace
