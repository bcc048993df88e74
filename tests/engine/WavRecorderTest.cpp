#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/WavRecorder.h"

using namespace veldrun;

namespace {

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

    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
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

}  // namespace
