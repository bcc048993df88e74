// One note of a voice through the engine, as the commands run it: the files it needs fetched
// with the mutex released, then the note resolved from the caches.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "engine/FileNeeds.h"
#include "engine/SamplerEngine.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

TEST(NoteResolution, FactoryBankLiveAndDrumNotesResolveToTheirSamples) {
    SamplerEngine engine{std::string(VELDRUN_SOURCE_DIR) + "/FactoryBank"};
    std::unique_lock<EngineMutex> lock{engine.engineMutex};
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
        ASSERT_NE(event.sample, nullptr) << label;
        EXPECT_EQ(event.sample, engine.cachedSampleUnlocked(c.sample)) << label;
        EXPECT_NEAR(event.pitchRatio, c.ratio, 1e-6) << label;
        EXPECT_EQ(event.exclusiveGroup, c.exclusiveGroup) << label;
        EXPECT_EQ(event.loopEnd > event.loopStart, c.looped) << label;
        EXPECT_EQ(event.note, c.note) << label;
    }
}

TEST(NoteResolution, FailedResolutionLeavesTheEventAndSaysWhy) {
    TempDir dir;
    dir.writeText("Kit.json", R"({"zones": [{"sample": "kick.flac", "keyLow": 36, "keyHigh": 36}]})");
    dir.writeText("Blank.json", R"({"zones": [{"keyLow": 1}]})");
    SamplerEngine engine(dir.path());
    std::vector<std::string> lines;
    engine.diagnosticSink = [&](const std::string& line) { lines.push_back(line); };
    NoteEvents events;
    SeqPatternEvent& event = events.events[0];
    event.tick = 7;
    std::unique_lock<EngineMutex> lock(engine.engineMutex);
    FileNeeds needs;
    needs.voiceNotes = {{10, "Kit", 40, 100, true, 0}, {10, "Blank", 40, 100, false, 0}};
    engine.fetchFilesReleasingLock(lock, needs);
    EXPECT_EQ(engine.resolveVoiceToEventsUnlocked(10, "Kit", 40, 100, 1, 1, 0, true, 0, events), 0);
    EXPECT_EQ(engine.resolveVoiceToEventsUnlocked(10, "Blank", 40, 100, 1, 1, 0, false, 0, events),
              0);
    EXPECT_EQ(events.count, 0);
    EXPECT_EQ(event.tick, 7);
    EXPECT_FALSE(event.sample);
    EXPECT_DOUBLE_EQ(event.pitchRatio, 1.0);
    // The fetch: a manifest without a usable zone; then no covering zone, no usable zone.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("Blank.json"), std::string::npos);
    EXPECT_NE(lines[1].find("Kit"), std::string::npos);
    EXPECT_NE(lines[2].find("Blank"), std::string::npos);
}

}  // namespace
