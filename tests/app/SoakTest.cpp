// A storm of random and malformed client lines against the real engine process: it must stay
// up, still play a valid command afterwards, and its memory must stop growing.
//
// VELDRUN_SOAK_SECONDS (default 20), VELDRUN_SOAK_CLIENTS (default 4) and
// VELDRUN_SOAK_RATE (lines per second per client, default 500) set the storm; tools/soak.sh
// runs the long form. The clients are paced: the engine answers nothing, so a client that
// outran it would only pile up connection threads waiting for the engine mutex.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ProcessHarness.h"
#include "tools/analysis/AudioAnalysis.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// Resident memory of a process in KiB (VmRSS), 0 when it cannot be read.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    return 0;
}


// Writes all of bytes (MSG_NOSIGNAL: a closed engine end is an error, not a signal).
bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Waits until the engine has read everything sent on fd (nothing left in the socket's
// queue), so that each client has at most one connection's worth of lines in the engine.
// The engine answers nothing, and a storm that outran it would only measure its backlog.
void waitUntilRead(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int queued = 0;
    while (ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
}

// Valid lines of every command word; the storm swaps their fields for garbage.
const char* const kTemplates[] = {
    "PANIC", "NOTE_OFF|1|60", "KILL_CHANNEL|10", "RAW_MIDI|144|64|100", "RAW_MIDI|128|64|0", "RAW_MIDI|224|0|100", "RAW_MIDI|176|1|100",
    "LIVE_CFG|1|1|59|0|0|100|1|@VOICE@|1|0|1|@VOICE@|1|0", "PITCH_BEND|1|2", "MOD_WHEEL|0|64",
    "MASTER|1", "CH_MIX|1|1|0", "FX_BYPASS|1|0",
    "FX|1|0|0|0|1|-10|4|0.5|0.3|0.3|40|60|60|8000|1|40|100|warm tube|0", "SPACE|hall|80",
    "MASTER_DSP|1|0|0|0|1|-12|3|3|100|20", "MASTER_LIMITER|1", "SEQ_TEMPO|120",
    "SEQ_CLEAR|1920|120|480|1920", "SEQ_QUEUE_CLEAR|1920|120|480",
    "SEQ_ADD|0|10|@VOICE@|60|100|0.5|0.8|0|0|0",
    "SEQ_ZONE|480|11|bass_40.flac|1|0|0|0|0|0.5|0.25|0.8|0|0", "SEQ_COMMIT|1",
    "SEQ_QUEUE_COMMIT", "SEQ_STOP", "VOICE|3|@VOICE@|60|100|1|0.8|0|0|0",
    "ZONE|4|kick.flac|1|0|0|0|0|0.5|0.25|0.8|0|0",
};

// Folder commands, sent about once in a thousand lines, as on a change of bank: each one
// empties the file sample cache, so the next notes decode their samples again.
const char* const kFolderTemplates[] = {"SET_JSON_DIR|@BANK@", "SET_SF2_DIR|@TEMP@"};

// A bounded set of names, as a front-end would send: each new voice name is cached for the
// life of the process, so endless distinct names would grow memory by design.
const char* const kVoices[] = {"Factory_RhodesEP", "Rhodes EP", "Electric Piano", "Standard Kit",
                               "Factory_FingerBass", "Symphony Strings", "Bass", "Drums",
                               "No Such Voice", "SF2:0:0:x", "", " piano "};

const char* const kHostile[] = {
    "-1", "0", "1e308", "-1e308", "inf", "-inf", "nan", "2147483648", "-2147483649",
    "0x1p1023", "1e-320", "", "abc", "100000", "-100000", "99", "127", "255", "  7  ", "1.5e",
};

class Storm {
public:
    Storm(std::string socketPath, std::string bankDir, std::string tempDir, unsigned seed)
        : socketPath_(std::move(socketPath)), bankDir_(std::move(bankDir)),
          tempDir_(std::move(tempDir)), rng_(seed) {}

    // One connection's worth of traffic; returns false when the engine refused the connection.
    bool oneConnection(std::atomic<long>& lines, std::atomic<long>& bytes) {
        const int fd = connectTo(socketPath_);
        if (fd < 0) return false;
        std::string payload;
        long count = 0;
        const unsigned mode = pick(100);
        if (mode < 4) {  // binary bytes, line feeds and NULs among them
            payload = randomBytes(1 + pick(4096));
            count = static_cast<long>(std::count(payload.begin(), payload.end(), '\n'));
        } else if (mode < 5) {  // one very long line, mostly over the 1 MiB bound, then a valid one
            const size_t length = (1u << 20) - 4096 + pick(1u << 20);
            payload = "VOICE|3|" + std::string(length, pick(2) ? '7' : '|') + "\nPANIC\n";
            count = 2;
        } else {  // valid words with garbage fields, some lines without a line feed at the end
            const unsigned n = 1 + pick(60);
            for (unsigned i = 0; i < n; ++i) payload += randomLine() + (pick(20) ? "\n" : "\r\n");
            count = n;
            if (mode < 20) payload += randomLine().substr(0, pick(30));  // dropped mid-line
        }
        // Sent in random pieces so that lines are cut across reads.
        size_t at = 0;
        while (at < payload.size()) {
            const size_t piece = std::min(payload.size() - at, size_t(1) + pick(pick(2) ? 64 : 65536));
            if (!sendAll(fd, payload.substr(at, piece))) break;
            at += piece;
        }
        waitUntilRead(fd);
        close(fd);
        lines += count;
        bytes += static_cast<long>(at);
        return true;
    }

private:
    unsigned pick(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(rng_() % n); }

    std::string randomBytes(size_t n) {
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(pick(256));
        return s;
    }

    std::string garbageField() {
        switch (pick(4)) {
            case 0: return randomBytes(pick(12));
            case 1: return std::string(pick(400), 'x');
            default: return kHostile[pick(std::size(kHostile))];
        }
    }

    std::string randomLine() {
        std::string line = pick(1000) == 0 ? kFolderTemplates[pick(std::size(kFolderTemplates))]
                                           : kTemplates[pick(std::size(kTemplates))];
        const auto replace = [&](const std::string& from, const std::string& to) {
            for (size_t p; (p = line.find(from)) != std::string::npos;) line.replace(p, from.size(), to);
        };
        replace("@BANK@", bankDir_);
        replace("@TEMP@", tempDir_);
        replace("@VOICE@", kVoices[pick(std::size(kVoices))]);
        std::vector<std::string> fields;
        for (size_t from = 0;;) {
            const size_t bar = line.find('|', from);
            fields.push_back(line.substr(from, bar - from));
            if (bar == std::string::npos) break;
            from = bar + 1;
        }
        for (size_t i = 1; i < fields.size(); ++i)
            if (pick(4) == 0) fields[i] = garbageField();
        if (pick(10) == 0) fields.resize(pick(static_cast<unsigned>(fields.size())) + 1);
        if (pick(10) == 0) fields.push_back(garbageField());
        std::string out = fields[0];
        for (size_t i = 1; i < fields.size(); ++i) out += "|" + fields[i];
        // Line feeds inside a garbage field would split it; the engine sees those lines too.
        return out;
    }

    std::string socketPath_;
    std::string bankDir_;
    std::string tempDir_;
    std::mt19937 rng_;
};

// Root mean square of frames [from, from + count) of a WAV that is still being written.
double windowRms(const std::string& wav, sf_count_t from, sf_count_t count) {
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    if (!file) return -1.0;
    std::vector<float> frames(static_cast<size_t>(count) * 2);
    sf_count_t got = 0;
    if (sf_seek(file, from, SEEK_SET) >= 0) got = sf_readf_float(file, frames.data(), count);
    sf_close(file);
    return got > 0 ? rmsOf(frames.data(), static_cast<size_t>(got) * 2) : -1.0;
}

sf_count_t framesWritten(const std::string& wav) {
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    if (!file) return 0;
    sf_close(file);
    return info.frames;
}

TEST(Soak, ClientStormLeavesTheEngineAliveAudibleAndItsMemoryLevel) {
    const int seconds = envInt("VELDRUN_SOAK_SECONDS", 20);
    const int clients = envInt("VELDRUN_SOAK_CLIENTS", 4);
    const int rate = envInt("VELDRUN_SOAK_RATE", 500);
    const std::string bank = std::string(VELDRUN_SOURCE_DIR) + "/FactoryBank";
    TempDir temp;
    const std::string socketPath = temp.root + "/s";
    const std::string wav = temp.root + "/soak.wav";
    ChildProcess engine;
    SpawnOptions options;
    options.home = temp.root;
    spawnProgram(engine, "veldrun-sampler",
                 {"--audio", "null", "--socket", socketPath, "--record", wav, "--factory-bank",
                  bank},
                 temp.root, options);
    ASSERT_TRUE(waitForSocketFile(socketPath, 10s));
    std::this_thread::sleep_for(500ms);
    const long rssStart = residentKiB(engine.pid);
    const sf_count_t framesAtStart = framesWritten(wav);

    std::atomic<long> lines{0};
    std::atomic<long> bytes{0};
    std::atomic<long> refused{0};
    const auto stormEnd = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            Storm storm(socketPath, bank, temp.root, 20261216u + static_cast<unsigned>(c));
            std::atomic<long> mine{0};
            const auto begin = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() < stormEnd) {
                if (!storm.oneConnection(mine, bytes)) ++refused;
                std::this_thread::sleep_until(begin + std::chrono::microseconds(
                                                          mine.load() * 1000000L / rate));
            }
            lines += mine.load();
        });
    }
    // Resident memory once a second; the middle and the end figures are compared.
    std::vector<long> rss;
    while (std::chrono::steady_clock::now() < stormEnd) {
        std::this_thread::sleep_for(1s);
        rss.push_back(residentKiB(engine.pid));
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(kill(engine.pid, 0), 0) << "the engine died during the storm";
    const long rssMiddle = rss.empty() ? rssStart : rss[rss.size() / 2];
    const long rssEnd = residentKiB(engine.pid);
    // Audio rendered during the storm, as a share of real time (a starved audio thread, or
    // a recorder that dropped callbacks, shows here).
    const double audioShare = static_cast<double>(framesWritten(wav) - framesAtStart) /
                              (44100.0 * seconds);
    std::printf("soak: %d s, %d clients, %ld lines, %ld bytes, %ld refused connections; "
                "RSS KiB start %ld, middle %ld, end %ld, peak %ld; audio recorded %.0f %% of "
                "real time\n",
                seconds, clients, lines.load(), bytes.load(), refused.load(), rssStart,
                rssMiddle, rssEnd, rss.empty() ? rssEnd : *std::max_element(rss.begin(), rss.end()),
                100.0 * audioShare);
    std::printf("soak: RSS KiB by tenths of the run:");
    for (size_t i = 1; i <= 10 && !rss.empty(); ++i)
        std::printf(" %ld", rss[std::min(rss.size() - 1, rss.size() * i / 10)]);
    std::printf("\n");
    std::fflush(stdout);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_GT(lines.load(), 100 * seconds);
    // Caches fill in the first half; after that the figure may wander but not climb.
    EXPECT_LE(rssEnd, rssMiddle + std::max(16L * 1024, rssMiddle / 10))
        << "start " << rssStart << " KiB, middle " << rssMiddle << " KiB";

    // Put back what the storm may have changed, let the tails die away, then play one note.
    // The engine may still be running the storm's last lines on their own connections (a
    // client only waits until its bytes were read), and one of them may start a note held
    // until a note-off (an infinite duration): the reset is sent again once they are done.
    const std::string reset = "SET_JSON_DIR|" + bank +
                              "\nSEQ_STOP\nPANIC\nMASTER|1\nMASTER_LIMITER|1\n"
                              "MASTER_DSP|1|0|0|0|0|0|1|0|100|0\nSPACE|hall|0\n"
                              "CH_MIX|3|1|0\nFX_BYPASS|3|1\nPITCH_BEND|3|0\nMOD_WHEEL|3|0\n";
    const int fd = connectTo(socketPath);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, reset));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(sendAll(fd, reset));
    std::this_thread::sleep_for(3s);
    const sf_count_t before = framesWritten(wav);
    ASSERT_GT(before, 44100);
    ASSERT_TRUE(sendAll(fd, "VOICE|3|Factory_RhodesEP|60|100|1|1|0|0|0\n"));
    close(fd);
    std::this_thread::sleep_for(1500ms);
    const double quiet = windowRms(wav, before - 22050, 22050);
    const double note = windowRms(wav, before, 44100);
    std::printf("soak: after the storm, RMS %.5f before the note, %.5f with it\n", quiet, note);
    EXPECT_GT(note, 0.01);
    EXPECT_GT(note, 3.0 * quiet);
    EXPECT_EQ(kill(engine.pid, 0), 0);
    EXPECT_EQ(readWholeFile(engine.stdoutPath), "");
    EXPECT_EQ(withoutStartupLine(readWholeFile(engine.stderrPath)), "");
}

}  // namespace
