// Compressed SoundFont samples: their headers read like plain ones, their Ogg Vorbis streams
// decode to the tone encoded, and the caps hold before anything is allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "banks/SampleLoad.h"
#include "banks/Sf2Parser.h"
#include "banks/VorbisDecode.h"
#include "base/Limits.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"
#include "support/VorbisWriter.h"

using namespace veldrun;

namespace {

// A sine of known length is encoded as Ogg Vorbis, packed into a SoundFont file and read back
// through the real path: readSf2Headers gives byte ranges and frame counts, then readSf2Sample or
// decodeVorbisStream turns the bytes into floats. CompressedFont writes that file into its own
// temporary folder while it is constructed, so it must stay alive as long as a test reads the
// path. The remaining tests hold the limits on decoded frames, on memory and on what a parse may
// spend finding stream lengths.
constexpr int kFrames = 12000;

// 441 Hz (100 frames a cycle) at half scale.
std::vector<float> tone() {
    std::vector<float> v(kFrames);
    for (int i = 0; i < kFrames; ++i) v[static_cast<size_t>(i)] = 0.5f * std::sin(2.0 * M_PI * i / 100.0);
    return v;
}

// A font of one compressed sample (loop 2000..11000 of the decoded tone) written without
// pad bytes; the stream's odd length makes "smpl" and its list odd-sized.
struct CompressedFont {
    TempDir dir;
    std::string stream;
    // Declared after dir because members initialise in declaration order and this initialiser
    // calls dir.file.
    std::string path = dir.file("tone.sf3");

    CompressedFont() {
        // The encoded size can't be chosen directly, so the quality is varied until the byte count
        // comes out odd. If no quality gives an odd size, the last stream stays and the check
        // below reports it.
        for (const float quality : {0.6f, 0.5f, 0.7f, 0.4f}) {
            stream = encodeVorbisMono(tone(), 44100, quality);
            if (stream.size() % 2 == 1) break;
        }
        // A fatal ASSERT returns from its function, which a constructor does not allow, so
        // construction goes on after a failure here.
        EXPECT_EQ(stream.size() % 2, 1u);
        Sf2TestFont font = simpleFont("Tone", 0, 0);
        font.samples[0].compressed = stream;
        font.samples[0].loopStart = 2000;
        font.samples[0].loopEnd = 11000;
        EXPECT_TRUE(writeBytes(path, sf2FileBytes(font.lists(), "", /*pad=*/false)));
    }
};

TEST(CompressedSample, HeaderGivesDecodedFramesAndTheStreamDecodesToTheTone) {
    CompressedFont font;
    ASSERT_FALSE(font.stream.empty());
    const Sf2ParseResult parsed = readSf2Headers(font.path);
    ASSERT_EQ(parsed.outcome, Sf2ParseOutcome::Accepted) << parsed.reason;
    const Sf2Shdr& h = parsed.entry.samples[0];
    EXPECT_EQ(parsed.entry.sampleDataBytes, font.stream.size());
    // Stream positions count bytes of the sample data, while dwStart, dwEnd and the loop points
    // count decoded frames. With one stream and nothing before it, the bytes run from 0 to the
    // stream's size and the frames from 0 to 12000.
    EXPECT_EQ(h.streamStart, 0u);
    EXPECT_EQ(h.streamEnd, font.stream.size());
    EXPECT_EQ(h.dwStart, 0u);
    EXPECT_EQ(h.dwEnd, static_cast<uint32_t>(kFrames));
    EXPECT_EQ(h.dwStartloop, 2000u);
    EXPECT_EQ(h.dwEndloop, 11000u);

    std::string why;
    const SampleRef s = readSf2Sample(font.path, parsed.entry.sampleDataOffset, h, &why);
    ASSERT_TRUE(s) << why;
    ASSERT_EQ(s->frames, kFrames);
    EXPECT_EQ(s->left, s->right);
    // A mono stream fills both sides: 2 x 12000 frames x 4 bytes a float is 96000 bytes.
    EXPECT_EQ(s->memory.bytes(), 2u * kFrames * sizeof(float));
    const std::vector<float> want = tone();
    double signal = 0.0, noise = 0.0;
    for (int i = 0; i < kFrames; ++i) {
        signal += want[static_cast<size_t>(i)] * want[static_cast<size_t>(i)];
        const double d = s->left[static_cast<size_t>(i)] - want[static_cast<size_t>(i)];
        noise += d * d;
    }
    // Vorbis is lossy, so the values are compared by error power. The tone's squares sum to 12000
    // x 0.125 = 1500, so the squared errors must stay below 1.5. A shift of a single frame would
    // already drop the ratio to about 24 dB and fail.
    EXPECT_GT(10.0 * std::log10(signal / noise), 30.0) << "SNR in dB";
}

TEST(CompressedSample, CapsRefuseTheStreamBeforeAllocating) {
    CompressedFont font;
    const Sf2ParseResult parsed = readSf2Headers(font.path);
    ASSERT_EQ(parsed.outcome, Sf2ParseOutcome::Accepted);
    const int64_t offset = parsed.entry.sampleDataOffset;
    const auto bytes = static_cast<int64_t>(font.stream.size());
    constexpr uint64_t kBothSides = 2 * kFrames * sizeof(float);
    // Each refused case moves one limit by a single unit from the exact fit, so the refusal text
    // shows which limit acted.
    struct Case {
        const char* name;
        uint64_t maxFrames;
        uint64_t budgetBytes;
        const char* refusal;  // nullptr: decodes
    } cases[] = {
        {"fits exactly", kFrames, kBothSides, nullptr},
        {"one frame over the frame cap", kFrames - 1, kBothSides, "longer than"},
        {"one byte over the memory cap", kFrames, kBothSides - 1, "memory cap"},
    };
    std::FILE* f = std::fopen(font.path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case: the decoding case ends with its whole budget charged, which would
        // otherwise make the next one fail.
        SampleMemoryBudget budget(c.budgetBytes);
        DecodedVorbisStream out;
        std::string why;
        const bool ok =
            decodeVorbisStream(f, offset, bytes, kFrames, out, {c.maxFrames, &budget, 2}, &why);
        if (!c.refusal) {
            EXPECT_TRUE(ok) << why;
            EXPECT_EQ(budget.chargedBytes(), kBothSides);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        EXPECT_TRUE(out.values.empty());
        EXPECT_EQ(budget.chargedBytes(), 0u);
    }
    std::fclose(f);
}

// A small font whose headers all point at one stream cannot make the parse read its tail
// once per header: past the cap the lengths are unknown, and those samples are refused.
TEST(CompressedSample, ManyHeadersOnOneStreamReadWithinTheCap) {
    CompressedFont font;
    Sf2TestFont many = simpleFont("Tone", 0, 0);
    many.samples[0].compressed = font.stream;
    std::vector<Sf2Shdr> headers = many.sampleHeaders();
    const Sf2Shdr one = headers[0];
    constexpr size_t kHeaders = 1000;  // 8 KiB a header would read 8 MB
    // The copies go in front of the original, so indexes 0 to 999 all describe the same stream and
    // index 999 is the last of them.
    headers.insert(headers.begin(), kHeaders - 1, one);
    many.headersOverride = headers;
    const std::string path = font.dir.file("many.sf3");
    ASSERT_TRUE(writeBytes(path, sf2FileBytes(many.lists())));

    const Sf2ParseResult parsed = readSf2Headers(path);
    ASSERT_EQ(parsed.outcome, Sf2ParseOutcome::Accepted);
    const auto& samples = parsed.entry.samples;
    const auto known = static_cast<uint64_t>(std::count_if(
        samples.begin(), samples.end(), [](const Sf2Shdr& h) { return h.dwEnd == kFrames; }));
    // The tail read for one length is at most 8 KiB, or the whole stream when that is shorter.
    const uint64_t perHeader = std::min<uint64_t>(8192, font.stream.size());
    EXPECT_LE(known * perHeader,
              2 * parsed.entry.sampleDataBytes + kSf2StreamLengthReadSlackBytes);
    EXPECT_GT(known, 0u);
    // Fatal, because the checks below take the last header as one whose length stayed unknown.
    ASSERT_LT(known, kHeaders);
    std::string why;
    EXPECT_FALSE(readSf2Sample(path, parsed.entry.sampleDataOffset, samples[kHeaders - 1], &why));
    EXPECT_NE(why.find("last page is missing or cut"), std::string::npos) << why;
}

}  // namespace
