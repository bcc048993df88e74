#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "ProcessHarness.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {


class SamplerProcess : public ::testing::Test {
protected:
    void start(std::vector<std::string> args, const std::string& workDir = "") {
        SpawnOptions options;
        options.home = temp.root;
        options.workDir = workDir;
        spawnProgram(engine, "veldrun-sampler", args, temp.root, options);
    }
    std::string socketPath() const { return temp.root + "/s"; }
    // SIGTERM, then the exit status (nothing when it did not exit in time).
    std::optional<int> terminate() {
        kill(engine.pid, SIGTERM);
        return waitForExit(engine, 5s);
    }

    TempDir temp;
    ChildProcess engine;
};

TEST_F(SamplerProcess, ServesClientsSilentlyAndStopsCleanlyOnSigterm) {
    const std::string wav = temp.root + "/out.wav";
    start({"--audio", "null", "--socket", socketPath(), "--record", wav});
    ASSERT_TRUE(waitForSocketFile(socketPath(), 5s));
    struct stat st {};
    ASSERT_EQ(stat(socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Two clients connected at the same time, both heard.
    const int a = connectTo(socketPath());
    const int b = connectTo(socketPath());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(write(a, "PANIC\nTEMPO|100\n", 16), 16);
    ASSERT_EQ(write(b, "PANIC\r\n\nNOT_A_COMMAND|x\n", 24), 24);
    close(a);
    close(b);
    ChildProcess sender;
    spawnProgram(sender, "veldrun-send", {"--socket", socketPath(), "PANIC", "MASTER|0"},
                 temp.root, SpawnOptions{"", temp.root, "", 0});
    EXPECT_EQ(waitForExit(sender, 5s), 0);
    EXPECT_EQ(kill(engine.pid, 0), 0) << "the engine still runs";

    EXPECT_EQ(terminate(), 0);
    EXPECT_NE(access(socketPath().c_str(), F_OK), 0) << "socket file removed";
    EXPECT_EQ(readWholeFile(engine.stdoutPath), "");
    EXPECT_EQ(withoutStartupLine(readWholeFile(engine.stderrPath)), "");

    SF_INFO info {};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_GT(info.frames, 0);
}

TEST_F(SamplerProcess, DeviceSearchIsSilentAndAnUnbindableSocketExitsWithOne) {
    // No --audio null: the full device search runs first, and must print nothing; the
    // failed bind is the only line, with the reason.
    start({"--socket", "/no/such/dir/s"});
    EXPECT_EQ(waitForExit(engine, 10s), 1);
    EXPECT_EQ(readWholeFile(engine.stdoutPath), "");
    EXPECT_EQ(readWholeFile(engine.stderrPath),
              "veldrun-sampler: cannot bind /no/such/dir/s: No such file or directory\n");
}

// The largest magnitude among the last samples of a float WAV still being written (at most
// its last MiB): the samples after the "data" chunk's header, whatever its length says yet.
float recentPeak(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string head(4096, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    const std::size_t data = head.find("data");
    if (data == std::string::npos) return 0.0f;
    const std::streamoff first = static_cast<std::streamoff>(data + 8);
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    std::streamoff from = std::max(first, size - (1 << 20));
    from = first + (from - first) / 4 * 4;
    if (size <= from) return 0.0f;
    std::vector<float> samples(static_cast<std::size_t>((size - from) / 4));
    file.seekg(from);
    file.read(reinterpret_cast<char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
    float peak = 0.0f;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    return peak;
}

// The device path through PortAudio, on ALSA's null device (configured in the child's
// HOME): the engine finds it, plays a note into it and stops cleanly. ALSA's null device
// takes audio as fast as it comes, so the stream runs far ahead of real time.
TEST_F(SamplerProcess, PlaysThroughAnAlsaDevice) {
    std::ofstream(temp.root + "/.asoundrc") << "pcm.!default { type null }\n";
    const std::string wav = temp.root + "/alsa.wav";
    start({"--socket", socketPath(), "--record", wav, "--verbose"});
    ASSERT_TRUE(waitForSocketFile(socketPath(), 10s));
    const int client = connectTo(socketPath());
    ASSERT_GE(client, 0);
    // A held, looped note: the recording keeps what its ring can take of a stream that
    // runs far ahead of real time, so the note sounds for as long as the engine runs.
    const std::string line = "VOICE|5|Factory_SymphStrings1|60|110|600|1.0|0|0|0\n";
    ASSERT_EQ(write(client, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(client);
    // The engine gives no acknowledgement: wait until the note shows in the recording.
    for (int i = 0; i < 100 && recentPeak(wav) <= 0.05f; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(terminate(), 0);
    const std::string diagnostics = readWholeFile(engine.stderrPath);
    EXPECT_NE(diagnostics.find("audio: ALSA device \"default\""), std::string::npos) << diagnostics;
    // Whether the system granted it or not, the callback ran and its scheduling is told.
    EXPECT_NE(diagnostics.find("audio thread: "), std::string::npos) << diagnostics;
    EXPECT_EQ(diagnostics.find("audio thread: no callback yet"), std::string::npos) << diagnostics;

    EXPECT_GT(recentPeak(wav), 0.05f) << "the note reached the device's stream";
    SF_INFO info {};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_close(file);
    EXPECT_EQ(info.channels, 2);
}

TEST_F(SamplerProcess, FactoryBankFromArgumentsOrProbing) {
    struct Case {
        std::vector<std::string> bankArgs;
        std::string expected;
    };
    const Case cases[] = {
        {{"--factory-bank", "first", "--factory-bank", "second"}, "second"},
        {{}, "FactoryBank"},  // probed in the working directory
    };
    for (const char* folder : {"FactoryBank", "first", "second"})
        mkdir((temp.root + "/" + folder).c_str(), 0755);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--audio", "null", "--socket", socketPath(), "--verbose"};
        args.insert(args.end(), c.bankArgs.begin(), c.bankArgs.end());
        start(args, temp.root);
        ASSERT_TRUE(waitForSocketFile(socketPath(), 5s));
        EXPECT_EQ(terminate(), 0);
        const std::string diagnostics = readWholeFile(engine.stderrPath);
        EXPECT_NE(diagnostics.find("factory bank: " + c.expected + "\n"), std::string::npos)
            << diagnostics;
        EXPECT_NE(diagnostics.find("null backend"), std::string::npos) << diagnostics;
        EXPECT_EQ(readWholeFile(engine.stdoutPath), "");
    }
}

TEST_F(SamplerProcess, RecordingOfAKilledEngineIsStillReadable) {
    const std::string wav = temp.root + "/killed.wav";
    start({"--audio", "null", "--socket", socketPath(), "--record", wav});
    ASSERT_TRUE(waitForSocketFile(socketPath(), 5s));
    // Wait until a few thousand frames have reached the file (8 bytes per frame, after a
    // header of under 256 bytes).
    struct stat st {};
    for (int i = 0; i < 500; ++i) {
        if (stat(wav.c_str(), &st) == 0 && st.st_size > 256 + 8 * 4000) break;
        std::this_thread::sleep_for(10ms);
    }
    kill(engine.pid, SIGKILL);
    EXPECT_EQ(waitForExit(engine, 5s), 128 + SIGKILL);

    SF_INFO info {};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.channels, 2);
    EXPECT_GE(info.frames, 4000);
    std::vector<float> frames(std::size_t(info.frames) * 2);
    EXPECT_EQ(sf_readf_float(file, frames.data(), info.frames), info.frames);
    sf_close(file);
}

}  // namespace
