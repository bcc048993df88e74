// The committed demo factory bank: it indexes, every zone's sample decodes, loops join cleanly
// and root keys are in tune; live notes resolve through the whole library to cached samples.
#include <gtest/gtest.h>

#include <cmath>

#include "banks/FlacDecode.h"
#include "engine/FileNeeds.h"
#include "engine/SamplerEngine.h"

using namespace veldrun;

namespace {

const std::string kBank = std::string(VELDRUN_SOURCE_DIR) + "/FactoryBank";
const char* const kVoices[] = {"Factory_RhodesEP", "Factory_SymphStrings1", "Factory_FingerBass",
                               "Factory_StandardDrums"};

struct FactoryBank : ::testing::Test {
    SamplerEngine engine{kBank};
    std::unique_lock<EngineMutex> lock{engine.engineMutex};
};

TEST_F(FactoryBank, IndexesItsVoicesAliasesAndDrumOffset) {
    for (const char* key : {"factoryrhodesep", "electricpiano", "rhodesep", "pianoelectricpiano",
                            "factorysymphstrings1", "symphonystrings", "factoryfingerbass",
                            "factorystandarddrums", "standardkit"})
        EXPECT_TRUE(engine.manifestPathByKey.count(key)) << key;
    EXPECT_EQ(engine.drumNoteOffsetByKey,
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
    for (const char* voice : kVoices) {
        const auto* zones = engine.loadOrGetVoiceZonesUnlocked(voice, false);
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

TEST_F(FactoryBank, LiveAndDrumNotesResolveToTheirSamples) {
    struct Case {
        int channel;
        const char* voice;
        int note, velocity;
        double duration;
        bool drum;
        const char* sample;
        double ratio;
        int exclusiveGroup;
        bool looped;
    } cases[] = {
        {1, "Factory_RhodesEP", 60, 30, 3600, false, "ep_60_soft.flac", 1.0, 0, true},
        {1, "Factory_RhodesEP", 62, 120, 3600, false, "ep_60_hard.flac", std::pow(2.0, 2 / 12.0), 0, true},
        {2, "Factory_SymphStrings1", 55, 100, 3600, false, "strings_55.flac", 1.0, 0, true},
        {3, "Factory_FingerBass", 40, 100, 2.0, false, "bass_40.flac", 1.0, 0, true},
        {3, "Factory_FingerBass", 24, 100, 0.5, false, "bass_28.flac", std::pow(2.0, -4 / 12.0), 0, false},
        {10, "Standard Kit", 42, 100, 2.0, true, "hihat_closed.flac", 1.0, 1, false},
        {10, "Factory_StandardDrums", 46, 100, 2.0, true, "hihat_open.flac", 1.0, 1, false},
        {10, "Some Other Kit", 36, 100, 2.0, true, "kick.flac", 1.0, 0, false},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.voice) + " " + std::to_string(c.note);
        NoteEvents events;
        // The fallback kit has no offset of its own; ask for the bank's.
        const int offset = std::string(c.voice) == "Some Other Kit" ? 12 : 0;
        FileNeeds needs;
        needs.voiceNotes.push_back({c.channel, c.voice, c.note, c.velocity, c.drum, offset});
        engine.fetchFilesReleasingLock(lock, needs);
        ASSERT_EQ(engine.resolveVoiceToEventsUnlocked(c.channel, c.voice, c.note, c.velocity,
                                                      c.duration, 1.0f, 0.0f, c.drum, offset,
                                                      events),
                  1)
            << label;
        const SeqPatternEvent& event = events.events[0];
        EXPECT_EQ(event.sample, engine.sampleCache.at(c.sample)) << label;
        EXPECT_NEAR(event.pitchRatio, c.ratio, 1e-6) << label;
        EXPECT_EQ(event.exclusiveGroup, c.exclusiveGroup) << label;
        EXPECT_EQ(event.loopEnd > event.loopStart, c.looped) << label;
        EXPECT_EQ(event.note, c.note) << label;
    }
}

}  // namespace
