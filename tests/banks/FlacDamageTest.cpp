// Damaged FLAC files keep every frame that decodes; files without a stream marker are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "banks/FlacDecode.h"
#include "banks/SampleLoad.h"
#include "support/FlacWriter.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

constexpr int kFrames = 20000;   // five blocks of the encoder: 4 x 4096 + 3616
constexpr int kBlock = 4096;

std::string readBytes(const std::string& path) {
    std::string bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

// Where the first audio frame of a native stream starts: after "fLaC" and the metadata
// blocks (each a 4-byte header with a last-block flag and a 24-bit length).
size_t audioStart(const std::string& flac) {
    size_t at = 4;
    for (;;) {
        const auto b = [&](size_t i) { return static_cast<unsigned char>(flac[i]); };
        const size_t length = (b(at + 1) << 16) | (b(at + 2) << 8) | b(at + 3);
        const bool last = b(at) & 0x80;
        at += 4 + length;
        if (last) return at;
    }
}

// An ID3v2.4 tag of 300 payload bytes (size in 7-bit groups); the payload itself holds
// both markers, so only a tag skipped by its size finds the real one.
std::string id3v2Tag() {
    std::string tag = std::string("ID3\x04\x00\x00\x00\x00\x02\x2c", 10);
    std::string payload(300, '\0');
    payload.replace(20, 4, "fLaC");
    payload.replace(60, 4, "OggS");
    return tag + payload;
}

// The stream header's 36-bit sample count set to 0 ("unknown"), as a streaming encoder
// leaves it: the decoder must count the frames itself.
std::string withoutDeclaredLength(const std::string& clean) {
    std::string flac = clean;
    flac[21] = static_cast<char>(flac[21] & 0xF0);
    for (size_t i = 22; i < 26; ++i) flac[i] = 0;
    return flac;
}

std::string damageMiddleFrame(const std::string& flac) {
    // The middle of the audio lies in the third of five blocks.
    std::string d = flac;
    const size_t at = (audioStart(flac) + flac.size()) / 2;
    d[at] = static_cast<char>(d[at] ^ 0x5a);
    return d;
}

struct DamageCase {
    const char* name;
    bool ogg;
    std::string (*damage)(const std::string& file);
    uint64_t wantFrames;   // 0: refused
    uint64_t resumeFrom;   // source frame the decoded frame firstLost + 1.. comes from
    uint64_t firstLost;    // frames before this one decode in place
};

const DamageCase kCases[] = {
    {"Id3v1Appended", false,
     [](const std::string& f) { return f + "TAG" + std::string(125, 'x'); }, kFrames, 0, kFrames},
    {"StrayZerosAppended", false, [](const std::string& f) { return f + std::string(4, '\0'); },
     kFrames, 0, kFrames},
    {"Last1000BytesCut", false, [](const std::string& f) { return f.substr(0, f.size() - 1000); },
     4 * kBlock, 0, 4 * kBlock},
    {"ByteDamagedInMiddleFrame", false, damageMiddleFrame, kFrames - kBlock, 3 * kBlock,
     2 * kBlock},
    {"LengthNotDeclared", false, withoutDeclaredLength, kFrames, 0, kFrames},
    {"LengthNotDeclaredAndDamaged", false,
     [](const std::string& f) { return damageMiddleFrame(withoutDeclaredLength(f)); },
     kFrames - kBlock, 3 * kBlock, 2 * kBlock},
    {"Id3v2BeforeFlac", false, [](const std::string& f) { return id3v2Tag() + f; }, kFrames, 0,
     kFrames},
    {"Id3v2BeforeOgg", true, [](const std::string& f) { return id3v2Tag() + f; }, kFrames, 0,
     kFrames},
    {"NoStreamMarker", false, [](const std::string& f) { return f.substr(audioStart(f)); }, 0, 0,
     0},
    {"MarkerWithoutFrames", false,
     [](const std::string& f) { return f.substr(0, audioStart(f)) + std::string(5000, 'j'); }, 0,
     0, 0},
};

class FlacDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(FlacDamage, KeepsEveryFrameThatDecodes) {
    const DamageCase& c = GetParam();
    TempDir dir;
    const std::vector<int32_t> sine = sineSamples(440.0, kFrames, 0.5);
    const std::string clean = dir.file("clean.flac");
    ASSERT_TRUE(writeFlacFile(clean, {sine}, {16, 44100, c.ogg}));
    const std::string path = dir.writeText("damaged.flac", c.damage(readBytes(clean)));

    DecodedFlacStream out;
    std::string reason;
    const bool decoded = decodeFlacFile(path, out, &reason);
    if (c.wantFrames == 0) {
        EXPECT_FALSE(decoded);
        EXPECT_FALSE(reason.empty());
        return;
    }
    ASSERT_TRUE(decoded) << reason;
    EXPECT_EQ(out.sampleRate, 44100u);
    ASSERT_EQ(out.frames, c.wantFrames);
    ASSERT_EQ(out.channelValues.size(), 1u);
    // Each kept frame holds the values it was encoded with: the tone keeps its pitch and a
    // lost block leaves no gap of silence.
    for (uint64_t i = 0; i < out.frames; ++i) {
        const uint64_t source = i < c.firstLost ? i : c.resumeFrom + (i - c.firstLost);
        ASSERT_EQ(out.channelValues[0][i], static_cast<float>(sine[source]) / 32768.0f)
            << "frame " << i;
    }
    EXPECT_EQ(flacDamageSummary(out).empty(), out.frames == static_cast<uint64_t>(kFrames));
}

INSTANTIATE_TEST_SUITE_P(Files, FlacDamage, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlacDamage, ASampleLoadedWithDamageSaysWhatWasSkippedOnceAndPlays) {
    TempDir dir;
    const std::string clean = dir.file("clean.flac");
    ASSERT_TRUE(writeSineFlac(clean, 440.0, kFrames, 0.5));
    const std::string path = dir.writeText("Samples/dmg.flac", damageMiddleFrame(readBytes(clean)));

    std::map<std::string, SampleRef> cache;
    std::string failure;
    std::string damage;
    const SampleRef s = loadOrGetSample("dmg.flac", dir.path(), {}, cache, &failure, &damage);
    ASSERT_NE(s, nullptr) << failure;
    EXPECT_EQ(s->frames, kFrames - kBlock);
    EXPECT_NE(damage.find(path), std::string::npos) << damage;
    EXPECT_NE(damage.find("1 frames skipped"), std::string::npos) << damage;
    // From the cache the second time: nothing decoded, nothing to say.
    EXPECT_EQ(loadOrGetSample("dmg.flac", dir.path(), {}, cache, &failure, &damage), s);
    EXPECT_TRUE(damage.empty()) << damage;
}

}  // namespace
