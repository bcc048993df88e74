// The committed demo factory bank: it indexes, every zone's sample decodes, loops join cleanly
// and root keys are in tune.
#include <gtest/gtest.h>

#include <cmath>

#include "banks/FlacDecode.h"
#include "support/ManifestFolder.h"

using namespace veldrun;

namespace {

const std::string kBank = std::string(VELDRUN_SOURCE_DIR) + "/FactoryBank";
const char* const kVoices[] = {"Factory_RhodesEP", "Factory_SymphStrings1", "Factory_FingerBass",
                               "Factory_StandardDrums"};

struct FactoryBank : ::testing::Test {
    ManifestFolderIndex index = indexManifestFolder(kBank);
};

TEST_F(FactoryBank, IndexesItsVoicesAliasesAndDrumOffset) {
    for (const char* key : {"factoryrhodesep", "electricpiano", "rhodesep", "pianoelectricpiano",
                            "factorysymphstrings1", "symphonystrings", "factoryfingerbass",
                            "factorystandarddrums", "standardkit"})
        EXPECT_TRUE(index.manifestPathByKey.count(key)) << key;
    EXPECT_EQ(index.drumNoteOffsetByKey,
              (std::map<std::string, int32_t>{{"drumsstandardkit", 12},
                                              {"factorystandarddrums", 12},
                                              {"standardkit", 12}}));
}

// Magnitude of the DFT of frames [start, start + length) at `cycles` cycles per length.
double dftMagnitude(const std::vector<float>& x, int start, int length, double cycles) {
    double re = 0.0, im = 0.0;
    for (int i = 0; i < length; ++i) {
        const double angle = 2.0 * M_PI * cycles * i / length;
        re += x[start + i] * std::cos(angle);
        im -= x[start + i] * std::sin(angle);
    }
    return std::hypot(re, im) / length;
}

TEST_F(FactoryBank, EveryZoneDecodesLoopsCleanlyAndIsInTune) {
    ZoneListMap cache;
    for (const char* voice : kVoices) {
        const auto* zones = loadVoiceZones(voice, false, index, {}, cache);
        ASSERT_NE(zones, nullptr) << voice;
        ASSERT_FALSE(zones->empty()) << voice;
        for (const SampleZone& zone : *zones) {
            const std::string label = std::string(voice) + " " + zone.sample;
            DecodedFlacStream decoded;
            ASSERT_TRUE(decodeFlacFile(kBank + "/Samples/" + zone.sample, decoded)) << label;
            EXPECT_EQ(decoded.channels, 1) << label;
            EXPECT_EQ(decoded.sampleRate, 44100u) << label;
            if (zone.loopEnd == 0) continue;
            const std::vector<float>& x = decoded.channelValues[0];
            const int start = zone.loopStart;
            const int length = zone.loopEnd - zone.loopStart;
            ASSERT_GT(length, 1000) << label;
            ASSERT_LT(static_cast<uint64_t>(zone.loopEnd) + 1, decoded.frames) << label;
            // An upward zero crossing, and the frames around the end repeat those at the start.
            EXPECT_TRUE(x[start - 1] <= 0.0f && x[start] > 0.0f) << label;
            for (int i = -1; i <= 1; ++i)
                EXPECT_NEAR(x[zone.loopEnd + i], x[start + i], 1e-4) << label;
            // The loop holds a whole number of periods of the root key's pitch (within 0.1
            // cent), and that fundamental is there, well above the bin halfway to the octave.
            const double rootHz = 440.0 * std::pow(2.0, (zone.rootKey - 69) / 12.0);
            const double cycles = rootHz * length / 44100.0;
            EXPECT_NEAR(cycles, std::round(cycles), cycles * (std::pow(2.0, 0.1 / 1200) - 1))
                << label;
            const double atRoot = dftMagnitude(x, start, length, std::round(cycles));
            const double beside = dftMagnitude(x, start, length, std::round(cycles * 1.5));
            EXPECT_GT(atRoot, 10 * beside) << label;
        }
    }
}

}  // namespace
