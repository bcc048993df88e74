// The engine process driven over its socket by veldrun-send, as a front-end drives it: raw
// note-on and note-off lines start and release the demo voices, heard in the recording.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "ProcessHarness.h"
#include "RenderE2eHarness.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

void send(const TempDir& dir, const std::string& socket, const std::vector<std::string>& lines) {
    ChildProcess sender;
    std::vector<std::string> args = {"--socket", socket};
    args.insert(args.end(), lines.begin(), lines.end());
    spawnProgram(sender, "veldrun-send", args, dir.root, SpawnOptions{"", dir.root, "", 0});
    EXPECT_EQ(waitForExit(sender, 5s), 0);
}

}  // namespace

TEST(RenderE2eSocket, RawMidiLinesStartAndReleaseTheLiveVoice) {
    TempDir dir;
    const std::string socket = dir.file("s");
    const std::string wav = dir.file("live.wav");
    ChildProcess engine;
    spawnProgram(engine, "veldrun-sampler",
                 {"--audio", "null", "--socket", socket, "--record", wav, "--factory-bank",
                  demoBankDir()},
                 dir.root, SpawnOptions{"", dir.root, "", 0});
    ASSERT_TRUE(waitForSocketFile(socket, 5s));
    send(dir, socket, {"SPACE|room|0", "LIVE_CFG|1|0|59|0|0|100|1|Factory_RhodesEP|1|0|0|x|1|0"});
    send(dir, socket, {"RAW_MIDI|144|60|100"});
    std::this_thread::sleep_for(600ms);
    send(dir, socket, {"RAW_MIDI|128|60|0"});
    std::this_thread::sleep_for(600ms);
    kill(engine.pid, SIGTERM);
    ASSERT_EQ(waitForExit(engine, 5s), 0);

    WavAudio audio;
    ASSERT_TRUE(readWav(wav, audio));
    const auto starts = soundStarts(audio.left, audio.sampleRate);
    ASSERT_EQ(starts.size(), 1u) << "one note";
    const double on = double(starts[0]) / audio.sampleRate;
    const double off = lastSoundTime(audio.left.data(), audio.left.size(), audio.sampleRate);
    // Held for about the 0.6 s between the two lines (the clients' start-up adds to it),
    // then released quickly: the 3600 s live gate did not keep it.
    EXPECT_GT(off - on, 0.5);
    EXPECT_LT(off - on, 1.5);
    EXPECT_GT(double(audio.left.size()) / audio.sampleRate - off, 0.3) << "silent at the end";
    EXPECT_LT(std::abs(centsBetween(pitchBetween(audio, on + 0.1, 0.3), 261.63)), 5.0);
}
