// What a file may make the engine hold is capped before it is allocated: decoded frames,
// the memory of all decoded samples, and the zones a SoundFont flattens into.
#include <gtest/gtest.h>

#include "banks/FlacDecode.h"
#include "banks/SampleLoad.h"
#include "banks/Sf2Parser.h"
#include "banks/Sf2Presets.h"
#include "base/Limits.h"
#include "support/FlacWriter.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

constexpr uint32_t kBombBlock = 65535;

struct BombCase {
    const char* name;
    uint32_t frames;            // blocks of 65 535 samples in the file
    uint64_t declared;          // samples the stream header declares (0: unknown)
    uint64_t wantFrames;        // 0: refused
};

constexpr uint32_t kOverCap = static_cast<uint32_t>(veldrun::kMaxSampleFrames / kBombBlock + 2);

const BombCase kBombs[] = {
    {"DeclaredOverTheCap", kOverCap, uint64_t{kOverCap} * kBombBlock, 0},
    {"UndeclaredOverTheCap", kOverCap, 0, 0},
    // A header that declares less than follows: the declared length is what is kept.
    {"DeclaredShort", kOverCap, 2 * kBombBlock, 2 * kBombBlock},
    {"UndeclaredUnderTheCap", 3, 0, 3 * kBombBlock},
};

class FlacBomb : public ::testing::TestWithParam<BombCase> {};

TEST_P(FlacBomb, IsRefusedWithoutChargingMemoryOrKeepsItsDeclaredLength) {
    const BombCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("bomb.flac");
    ASSERT_TRUE(writeConstantFlac(path, c.frames, -16384, c.declared));
    const uint64_t heldBefore = decodedSampleMemory().chargedBytes();
    std::string reason;
    SampleRef s = decodeFlacSample(path, &reason);
    if (c.wantFrames == 0) {
        EXPECT_EQ(s, nullptr);
        EXPECT_NE(reason.find("longer than"), std::string::npos) << reason;
        EXPECT_EQ(decodedSampleMemory().chargedBytes(), heldBefore);
        return;
    }
    ASSERT_NE(s, nullptr) << reason;
    EXPECT_EQ(static_cast<uint64_t>(s->frames), c.wantFrames);
    EXPECT_EQ(s->left.back(), -0.5f);
    EXPECT_EQ(s->right.front(), -0.5f);
    EXPECT_EQ(decodedSampleMemory().chargedBytes(), heldBefore + c.wantFrames * 2 * sizeof(float));
    s.reset();
    EXPECT_EQ(decodedSampleMemory().chargedBytes(), heldBefore);
}

INSTANTIATE_TEST_SUITE_P(Files, FlacBomb, ::testing::ValuesIn(kBombs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SampleMemory, ANewSampleIsRefusedWhileTheBudgetIsFull) {
    TempDir dir;
    const std::string mono = dir.file("mono.flac");
    const std::string stereo = dir.file("stereo.flac");
    ASSERT_TRUE(writeSineFlac(mono, 440.0, 10000, 0.5, 1));
    ASSERT_TRUE(writeSineFlac(stereo, 440.0, 10000, 0.5, 2));
    // Each sample holds 10 000 frames of two floats: 80 000 bytes, mono or not.
    SampleMemoryBudget budget(200000);
    SampleRef a = decodeFlacSample(mono, nullptr, nullptr, budget);
    SampleRef b = decodeFlacSample(stereo, nullptr, nullptr, budget);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(budget.chargedBytes(), 160000u);
    std::string reason;
    EXPECT_EQ(decodeFlacSample(mono, &reason, nullptr, budget), nullptr);
    EXPECT_NE(reason.find("memory cap"), std::string::npos) << reason;
    EXPECT_EQ(budget.chargedBytes(), 160000u);
    a.reset();  // freeing a sample gives its memory back
    EXPECT_NE(decodeFlacSample(mono, nullptr, nullptr, budget), nullptr);
    b.reset();
    EXPECT_EQ(budget.chargedBytes(), 0u);
}

// A font whose one preset plays an instrument of `zones` zones `layers` times over.
Sf2ParseResult layeredFont(const TempDir& dir, int zones, int layers) {
    Sf2TestFont font = simpleFont("Layers", 0, 0, 200);
    font.instruments[0].bags.clear();
    for (int z = 0; z < zones; ++z)
        font.instruments[0].bags.push_back({range(sf2gen::kKeyRange, z, z),
                                            gen(sf2gen::kSampleId, 0)});
    font.presets[0].bags.assign(static_cast<size_t>(layers), {gen(sf2gen::kInstrument, 0)});
    const std::string path = dir.file("layers.sf2");
    writeBytes(path, sf2FileBytes(font.lists()));
    return readSf2Headers(path);
}

TEST(Sf2ZoneCap, AFontFlatteningPastTheCapIsRefusedWhileItIsCounted) {
    TempDir dir;
    const Sf2ParseResult parsed = layeredFont(dir, 100, 7);
    ASSERT_EQ(parsed.outcome, Sf2ParseOutcome::Accepted) << parsed.reason;
    const Sf2PresetFlattening atCap = flattenSf2Presets(parsed.tables, parsed.entry.samples, 0, 700);
    EXPECT_EQ(atCap.refusal, "");
    ASSERT_EQ(atCap.registrations.size(), 2u);
    EXPECT_EQ(atCap.registrations[0].zones.size(), 700u);
    const Sf2PresetFlattening over = flattenSf2Presets(parsed.tables, parsed.entry.samples, 0, 699);
    EXPECT_NE(over.refusal.find("699"), std::string::npos) << over.refusal;
    EXPECT_TRUE(over.registrations.empty());
}

}  // namespace
