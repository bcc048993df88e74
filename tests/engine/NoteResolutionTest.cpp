// One note of a voice through the engine, as the commands run it: its manifest read, its zones
// chosen once, their samples read with the mutex released, then its voices built.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "commands/StepFields.h"
#include "engine/SamplerEngine.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

TEST(NoteResolution, FactoryBankLiveAndDrumNotesResolveToTheirSamples) {
    SamplerEngine engine{std::string(VELDRUN_SOURCE_DIR) + "/FactoryBank"};
    // resolveVoiceNote gets the lock itself, not just the engine, because it releases the mutex
    // while samples are read. The cache lookup below needs it held again.
    std::unique_lock<EngineMutex> lock{engine.engineMutex};
    struct Case {
        int channel;
        const char* voice;
        int note, velocity;
        double duration;
        bool drum;
        const char* sample;
        // Two to the power of semitones over 12, counted from the sample's own note: note 62 on
        // ep_60 gives 2^(2/12), about 1.122, and note 24 on bass_28 gives 2^(-4/12), about 0.794.
        double ratio;
        // The closed and open hi-hats share group 1, while the kick and the melodic voices have 0.
        int exclusiveGroup;
        // Depends on length as well as voice: the bass loops for a 2 s note but not for a 0.5 s
        // one, and the drums do not loop even at 2 s.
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
        VoiceNoteRequest request;
        request.channel = c.channel;
        request.voiceName = c.voice;
        request.note = c.note;
        request.velocity = c.velocity;
        request.durationSec = c.duration;
        request.drum = c.drum;
        // The fallback kit has no offset of its own; ask for the bank's.
        request.drumOffset = std::string(c.voice) == "Some Other Kit" ? 12 : 0;
        NoteVoices voices;
        ASSERT_EQ(resolveVoiceNote(engine, lock, request, voices), 1) << label;
        const VoiceStart& event = voices.voices[0].start;
        ASSERT_NE(voices.voices[0].sample, nullptr) << label;
        // Compares pointers, so the voice must share the cached buffer and not hold a second
        // decoded copy.
        EXPECT_EQ(voices.voices[0].sample, engine.cachedSampleUnlocked(c.sample)) << label;
        EXPECT_NEAR(event.pitchRatio, c.ratio, 1e-6) << label;
        EXPECT_EQ(event.exclusiveGroup, c.exclusiveGroup) << label;
        // A voice loops exactly when its loop end lies past its loop start; equal values mean no
        // loop.
        EXPECT_EQ(event.loopEnd > event.loopStart, c.looped) << label;
        EXPECT_EQ(event.note, c.note) << label;
    }
}

TEST(NoteResolution, FailedResolutionLeavesTheVoicesAndSaysWhy) {
    TempDir dir;
    // The only zone covers key 36, and the request below asks for note 40, so the manifest is
    // usable but no zone fits.
    dir.writeText("Kit.json", R"({"zones": [{"sample": "kick.flac", "keyLow": 36, "keyHigh": 36}]})");
    dir.writeText("Blank.json", R"({"zones": [{"keyLow": 1}]})");
    SamplerEngine engine(dir.path());
    std::vector<std::string> lines;
    engine.diagnosticSink = [&](const std::string& line) { lines.push_back(line); };
    NoteVoices voices;
    // A marker unlike the requested note 40: if a failed resolution wrote to the slot, the check
    // for 7 below would catch it.
    voices.voices[0].start.note = 7;
    std::unique_lock<EngineMutex> lock(engine.engineMutex);
    const auto request = [](const char* voice, bool drum) {
        VoiceNoteRequest r;
        r.channel = 10;
        r.voiceName = voice;
        r.note = 40;
        r.drum = drum;
        return r;
    };
    EXPECT_EQ(resolveVoiceNote(engine, lock, request("Blank", false), voices), 0);
    EXPECT_EQ(resolveVoiceNote(engine, lock, request("Kit", true), voices), 0);
    EXPECT_EQ(voices.count, 0);
    EXPECT_EQ(voices.voices[0].start.note, 7);
    EXPECT_FALSE(voices.voices[0].sample);
    // A manifest without a usable zone, and its voice not resolved; then no covering zone.
    ASSERT_EQ(lines.size(), 3u);
    // The order matters: Blank gives two lines, the manifest's and then the voice's, before Kit
    // gives its one.
    EXPECT_NE(lines[0].find("Blank.json"), std::string::npos);
    EXPECT_NE(lines[1].find("\"Blank\" not resolved"), std::string::npos);
    EXPECT_NE(lines[2].find("\"Kit\" not resolved"), std::string::npos);
}

}  // namespace
