// Damaged SoundFont files: whatever the bytes, parsing and sample reads stay inside their
// tables and files, and every buffer that comes out is consistent.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "banks/SampleLoad.h"
#include "support/Sf2Fonts.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// Builds one whole font with two presets, damages 400 copies of it and loads each through
// Sf2FontSet. The result of add is not checked, since refusing a damaged file is a valid outcome;
// whatever zones still come out must hold ordered ranges and limited gain, and the samples they
// name must decode to matching buffers or to null.
TEST(Sf2Mutation, DamagedFilesNeverYieldInconsistentZonesOrBuffers) {
    using namespace sf2gen;
    Sf2TestFont font = simpleFont("One", 0, 0, 64);
    font.samples.push_back(font.samples[0]);
    font.samples[1].loopStart = 4;
    font.samples[1].loopEnd = 40;
    font.instruments.push_back(
        {"Two", {{gen(kCoarseTune, 3)}, {range(kKeyRange, 0, 60), gen(kSampleId, 1)}}});
    font.presets.push_back({"Two", 1, 128, {{gen(kPan, 10)}, {gen(kInstrument, 1)}}});
    const std::string original = sf2FileBytes(font.lists());

    TempDir dir;
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 400; ++round) {
        std::string bytes = original;
        const int edits = 1 + static_cast<int>(rng() % 8);
        // A cut can leave exactly 12 bytes; the size test then ends the edits, because the modulo
        // below would divide by zero.
        for (int e = 0; e < edits && bytes.size() > 12; ++e) {
            // Edits start at offset 12, so the RIFF id, size and form type stay whole and the
            // damage falls on the chunks behind them.
            const size_t at = 12 + rng() % (bytes.size() - 12);
            switch (rng() % 3) {
                case 0: bytes[at] = static_cast<char>(rng()); break;
                case 1: bytes[at] = static_cast<char>(0xFF); break;
                default: bytes.resize(at); break;  // cut the file
            }
        }
        const std::string path = dir.file(std::to_string(round) + ".sf2");
        ASSERT_TRUE(writeBytes(path, bytes));
        Sf2FontSet fonts;
        fonts.add(path);
        std::map<std::string, SampleRef> cache;
        for (const auto& [key, zones] : fonts.presetZones)
            for (const SampleZone& z : zones) {
                EXPECT_LE(z.keyLow, z.keyHigh);
                EXPECT_LE(z.velocityLow, z.velocityHigh);
                EXPECT_GE(z.gainDb, -36.0f);
                EXPECT_LE(z.gainDb, 6.0f);
                const SampleRef s = loadOrGetSample(z.sample, "", fonts.banks, cache, nullptr);
                if (!s) continue;
                EXPECT_EQ(s->left.size(), static_cast<size_t>(s->frames));
                EXPECT_EQ(s->right.size(), static_cast<size_t>(s->frames));
                EXPECT_GE(s->frames, 3);
            }
        std::remove(path.c_str());
    }
}

}  // namespace
