// Decoding FLAC files written by the test encoder: layouts, bit depths, Ogg, failures.
#include <gtest/gtest.h>

#include <cmath>

#include "banks/FlacDecode.h"
#include "support/FlacWriter.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// Integer channels are written with the test encoder, decoded by decodeFlacFile and compared frame
// by frame, across the channel counts, bit depths and containers listed as LayoutCase values.
// Because FLAC is lossless and the scale is a power of two, the comparison is exact. A separate
// test holds that inputs without audio make the decode return false.
struct LayoutCase {
    const char* name;
    int channels;
    unsigned bits;
    bool ogg;
};

class FlacLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FlacLayouts, DecodesEveryFrameScaledByBitDepth) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    const int frames = 5000;  // more than one FLAC block
    // Each channel its own ramp, with the extreme values of the bit depth at the start.
    const int32_t maxv = (1 << (c.bits - 1)) - 1;
    std::vector<std::vector<int32_t>> data(c.channels, std::vector<int32_t>(frames));
    for (int ch = 0; ch < c.channels; ++ch) {
        // At 16 bits maxv is 32767, so the ramp stays within -16383..16383; frame 2 of channel 1
        // is 74 + 1001 - 16383 = -15308. The offset of 1001 per channel makes swapped channels
        // show up.
        for (int i = 0; i < frames; ++i) data[ch][i] = (i * 37 + ch * 1001) % maxv - maxv / 2;
        data[ch][0] = -maxv - 1;
        data[ch][1] = maxv;
    }
    const std::string path = dir.file("x.flac");
    ASSERT_TRUE(writeFlacFile(path, data, {c.bits, 32000, c.ogg}));

    DecodedFlacStream out;
    ASSERT_TRUE(decodeFlacFile(path, out));
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.sampleRate, 32000u);
    ASSERT_EQ(out.frames, static_cast<uint64_t>(frames));
    ASSERT_EQ(out.channelValues.size(), static_cast<size_t>(c.channels));
    // The cast to int comes before the minus because negating an unsigned value would wrap. 16
    // bits give 2^-15 and 24 bits 2^-23; integers of either depth fit a float's 24-bit precision,
    // so no rounding blurs the comparison.
    const double scale = std::ldexp(1.0, -static_cast<int>(c.bits - 1));
    for (int ch = 0; ch < c.channels; ++ch) {
        ASSERT_EQ(out.channelValues[ch].size(), static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ(out.channelValues[ch][i], static_cast<float>(data[ch][i] * scale))
                << "frame " << i << " channel " << ch;
    }
    // Checks full scale without using the factor computed above: -32768 / 32768 is exactly -1.
    EXPECT_EQ(out.channelValues[0][0], -1.0f);
    EXPECT_EQ(flacDamageSummary(out), "");
}

INSTANTIATE_TEST_SUITE_P(Files, FlacLayouts,
                         ::testing::Values(LayoutCase{"mono16", 1, 16, false},
                                           LayoutCase{"stereo16", 2, 16, false},
                                           LayoutCase{"quad24", 4, 24, false},
                                           LayoutCase{"mono24", 1, 24, false},
                                           LayoutCase{"oggStereo16", 2, 16, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlacDecode, FailsOnMissingEmptyAndForeignFiles) {
    TempDir dir;
    // Shared by all the calls below, so the closing checks also show that nothing has been left in
    // it by the earlier failures.
    DecodedFlacStream out;
    std::string reason;
    EXPECT_FALSE(decodeFlacFile(dir.file("missing.flac"), out, &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(decodeFlacFile(dir.writeText("text.flac", std::string(4000, 'a')), out));
    EXPECT_FALSE(decodeFlacFile(dir.writeText("empty.flac", ""), out));
    EXPECT_FALSE(decodeFlacFile(dir.path(), out));  // a folder
    // A valid stream header with no audio frames.
    const std::string noFrames = dir.file("none.flac");
    ASSERT_TRUE(writeFlacFile(noFrames, {{}}));
    EXPECT_FALSE(decodeFlacFile(noFrames, out, &reason));
    EXPECT_TRUE(out.channelValues.empty());
    EXPECT_EQ(out.frames, 0u);
}

}  // namespace
