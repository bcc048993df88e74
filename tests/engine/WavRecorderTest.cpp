#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/WavRecorder.h"

using namespace veldrun;

namespace {

std::string readWholeFile(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
        std::fclose(f);
    }
    return bytes;
}

// A file for libsndfile's virtual I/O that keeps only its first bytes (the header) and
// counts the rest: a recording can pass 4 GiB without a disk to hold it. Reads past the
// kept bytes give zeros, as the data of a silent take would.
struct HeaderOnlyFile {
    static constexpr sf_count_t kKeptBytes = 1 << 16;
    std::vector<unsigned char> head = std::vector<unsigned char>(kKeptBytes);
    sf_count_t position = 0;
    sf_count_t length = 0;

    static HeaderOnlyFile& of(void* user) { return *static_cast<HeaderOnlyFile*>(user); }
    static SF_VIRTUAL_IO io() {
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void* user) { return of(user).length; };
        io.seek = [](sf_count_t offset, int whence, void* user) {
            HeaderOnlyFile& f = of(user);
            f.position = whence == SEEK_SET   ? offset
                         : whence == SEEK_CUR ? f.position + offset
                                              : f.length + offset;
            return f.position;
        };
        io.read = [](void* out, sf_count_t count, void* user) {
            HeaderOnlyFile& f = of(user);
            count = std::max<sf_count_t>(0, std::min(count, f.length - f.position));
            auto* bytes = static_cast<unsigned char*>(out);
            for (sf_count_t i = 0; i < count; ++i) {
                const sf_count_t at = f.position + i;
                bytes[i] = at < kKeptBytes ? f.head[std::size_t(at)] : 0;
            }
            f.position += count;
            return count;
        };
        io.write = [](const void* in, sf_count_t count, void* user) {
            HeaderOnlyFile& f = of(user);
            const auto* bytes = static_cast<const unsigned char*>(in);
            for (sf_count_t i = 0; i < count && f.position + i < kKeptBytes; ++i)
                f.head[std::size_t(f.position + i)] = bytes[i];
            f.position += count;
            f.length = std::max(f.length, f.position);
            return count;
        };
        io.tell = [](void* user) { return of(user).position; };
        return io;
    }
};

TEST(WavRecorder, WritesEveryPushedFrameAsFloatStereoWav) {
    char pattern[] = "/tmp/veldrun-rec-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string path = pattern;

    WavRecorder recorder;
    ASSERT_TRUE(startWavRecorder(recorder, path, 48000.0, 0.1));
    std::vector<float> block(2 * 128);
    std::size_t pushed = 0;
    for (int b = 0; b < 100; ++b) {
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = float(b * 1000 + int(i)) * 1e-6f;
        // Keep well inside the ring so that nothing is dropped and every value can be checked.
        while (recorder.writtenFrames.load() - recorder.readFrames.load() > 2048) usleep(1000);
        recorder.push(block.data(), 128);
        pushed += 128;
    }
    stopWavRecorder(recorder);

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    // Under 4 GiB the file is a RIFF WAV (its format chunk the extensible form), which every
    // WAV reader takes; RF64 only when it must be.
    EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
    EXPECT_EQ(readWholeFile(path).substr(0, 4), "RIFF");
    EXPECT_EQ(recorder.droppedFrames.load(), 0u);
    const std::size_t kept = pushed;
    ASSERT_EQ(std::size_t(info.frames), kept);
    std::vector<float> data(kept * 2);
    EXPECT_EQ(sf_readf_float(file, data.data(), sf_count_t(kept)), sf_count_t(kept));
    sf_close(file);
    unlink(path.c_str());
    EXPECT_FLOAT_EQ(data[1], 1e-6f);
    EXPECT_FLOAT_EQ(data[kept * 2 - 1], float(99 * 1000 + 255) * 1e-6f);
}

TEST(WavRecorder, UnwritablePathFailsCleanly) {
    WavRecorder recorder;
    EXPECT_FALSE(startWavRecorder(recorder, "/no/such/dir/out.wav", 44100.0, 1.0));
    EXPECT_FALSE(recorder.writer.joinable());
    stopWavRecorder(recorder);
}

// A take whose data passes the 4 GiB a RIFF header can count goes on as RF64, through the
// recorder's own ring and writer: every frame is counted and nothing wraps.
TEST(WavRecorder, RecordingPastFourGibibytesBecomesRf64) {
    HeaderOnlyFile sink;
    SF_VIRTUAL_IO io = HeaderOnlyFile::io();
    WavRecorder recorder;
    // A ring of 3.84 M frames (31 MB) takes a few chunks between the writer's 20 ms naps.
    ASSERT_TRUE(startWavRecorder(recorder, io, &sink, 48000.0, 80.0));

    constexpr std::uint64_t kRiffLimitFrames = 0xFFFFFFFFull / (2 * sizeof(float));
    constexpr std::uint32_t kChunkFrames = 1u << 20;
    const std::uint64_t total = kRiffLimitFrames + 3 * kChunkFrames / 2;
    const std::vector<float> chunk(2 * std::size_t(kChunkFrames), 0.0f);
    bool checkedMidway = false;
    for (std::uint64_t pushed = 0; pushed < total;) {
        const auto frames = std::uint32_t(std::min<std::uint64_t>(kChunkFrames, total - pushed));
        while (recorder.ringFrames - (recorder.writtenFrames.load() - recorder.readFrames.load()) <
               frames)
            usleep(200);
        recorder.push(chunk.data(), frames);
        pushed += frames;
        // Halfway, once the writer has caught up (it rewrites the header with each write):
        // the file is still a WAV.
        if (!checkedMidway && pushed >= kRiffLimitFrames / 2) {
            while (recorder.readFrames.load() != recorder.writtenFrames.load()) usleep(200);
            EXPECT_EQ(std::memcmp(sink.head.data(), "RIFF", 4), 0) << "a take under 4 GiB is a WAV";
            checkedMidway = true;
        }
    }
    stopWavRecorder(recorder);
    EXPECT_EQ(recorder.droppedFrames.load(), 0u);

    EXPECT_EQ(std::string(sink.head.begin(), sink.head.begin() + 4), "RF64");
    const sf_count_t dataBytes = sf_count_t(total * 2 * sizeof(float));
    EXPECT_GT(sink.length, dataBytes);
    EXPECT_LT(sink.length, dataBytes + 4096) << "only the header is added to the data";
    sink.position = 0;
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &sink);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(std::uint64_t(info.frames), total);
    sf_close(file);
}

}  // namespace
