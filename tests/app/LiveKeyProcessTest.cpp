// Held live keys end when they are let go, whatever LIVE_CFG did while they were held,
// heard in the recording of a real engine.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "ProcessHarness.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

class LiveKey : public ::testing::Test {
protected:
    void SetUp() override {
        SpawnOptions options;
        options.home = temp.root;
        spawnProgram(engine, "veldrun-sampler",
                     {"--audio", "null", "--socket", socket, "--record", wav}, temp.root, options);
        ASSERT_TRUE(waitForSocketFile(socket, 10s));
        // No reverb: silence after a release comes at once.
        send("SPACE|room|0\n");
    }
    void TearDown() override {
        kill(engine.pid, SIGTERM);
        EXPECT_EQ(waitForExit(engine, 5s), 0);
    }
    void send(const std::string& lines) {
        const int fd = connectTo(socket);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        close(fd);
    }
    // The loudest sample recorded from now on during the next window.
    float peakDuring(std::chrono::milliseconds window) {
        const long long mark = fileSize(wav);
        std::this_thread::sleep_for(window);
        return wavPeakFrom(wav, mark);
    }
    // Whether the recording reaches 0.3 s of silence within 15 s (it is written with a lag,
    // longer on a busy machine; a hanging note never falls silent).
    bool fallsSilent() {
        constexpr long long kWindowBytes = 13230 * 8;  // 0.3 s of stereo float frames
        for (int i = 0; i < 50; ++i) {
            const long long mark = fileSize(wav);
            for (int wait = 0; wait < 300 && fileSize(wav) < mark + kWindowBytes; ++wait)
                std::this_thread::sleep_for(10ms);
            if (wavPeakFrom(wav, mark) < 0.001f) return true;
        }
        return false;
    }
    // Waits (at most 5 s) until the recording carries sound.
    bool heard() {
        const long long mark = fileSize(wav);
        for (int i = 0; i < 500; ++i) {
            if (wavPeakFrom(wav, mark) > 0.05f) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Live keyboard on (or off), a sustained string voice on the main part only.
    static std::string liveCfg(int enabled, int transpose) {
        return "LIVE_CFG|" + std::to_string(enabled) + "|0|59|" + std::to_string(transpose) +
               "|0|100|1|Factory_SymphStrings1|1.0|0|0|x|1|0\n";
    }

    TempDir temp;
    const std::string socket = temp.file("s");
    const std::string wav = temp.file("live.wav");
    ChildProcess engine;
};

TEST_F(LiveKey, AKeyHeldWhileTheKeyboardIsTurnedOffEndsAtItsNoteOff) {
    send(liveCfg(1, 0) + "RAW_MIDI|144|60|100\n");
    ASSERT_TRUE(heard());
    send(liveCfg(0, 0));
    EXPECT_GT(peakDuring(300ms), 0.05f) << "still held";
    send("RAW_MIDI|128|60|0\n");
    EXPECT_TRUE(fallsSilent()) << "released";
}

TEST_F(LiveKey, ASecondPressAfterATransposeChangeLeavesNothingHanging) {
    send(liveCfg(1, 0) + "RAW_MIDI|144|60|100\n");
    ASSERT_TRUE(heard());
    // The first press's note-off is lost; the key is pressed again under a new transpose.
    send(liveCfg(1, 3) + "RAW_MIDI|144|60|100\nRAW_MIDI|128|60|0\n");
    EXPECT_TRUE(fallsSilent()) << "both presses released";
}

}  // namespace
