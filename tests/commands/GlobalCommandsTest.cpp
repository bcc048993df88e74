// PANIC, NOTE_OFF, KILL_CHANNEL and the folder commands.
#include <gtest/gtest.h>

#include "commands/DispatchCommandLine.h"
#include "VoiceFixture.h"

using namespace veldrun;

namespace {

// The command word is matched after trimming blanks but with its case intact: the padded PANIC
// acts, while the lowercase one must leave its voice sounding.
TEST(GlobalCommands, PanicSilencesEveryVoiceAndKeepsThePattern) {
    SamplerEngine engine("");
    addSoundingVoice(engine, 1, 60);
    addSoundingVoice(engine, 10, 36);
    // Two empty events are enough, because SEQ_COMMIT turns them into the playing pattern and only
    // their count is checked once PANIC has run.
    engine.pattern.build.pendingEvents.resize(2);
    dispatchCommandLine(engine, "SEQ_COMMIT");
    dispatchCommandLine(engine, "  PANIC  ");
    for (const auto& v : engine.render.voices) EXPECT_FALSE(v.active);
    EXPECT_TRUE(engine.pattern.playing.load());
    EXPECT_EQ(engine.pattern.transport.playingEvents.size(), 2u);

    // PANIC has freed the slots, so this voice is expected in slot 0, the index checked below.
    addSoundingVoice(engine, 1, 60);
    dispatchCommandLine(engine, "panic");
    EXPECT_TRUE(engine.render.voices[0].active);
}

// Voices: [0] ch 3 note 60, [1] ch 3 note 62, [2] ch 4 note 60. Which fade, which release.
TEST(GlobalCommands, NoteOffAndKillChannelVariants) {
    // A NOTE_OFF whose note is missing, zero or negative fades the whole channel; a positive note
    // releases just that note, so 61 matches nothing. KILL_CHANNEL ignores its note field and
    // fades 60 and 62 alike. Channels 0 and 17 and a missing channel touch nothing.
    const struct {
        const char* line;
        bool fade[3];
        bool released[3];
    } cases[] = {
        {"NOTE_OFF|3", {true, true, false}, {false, false, false}},
        {"NOTE_OFF|3|0", {true, true, false}, {false, false, false}},
        {"NOTE_OFF|3|-5", {true, true, false}, {false, false, false}},
        {"NOTE_OFF|3|60", {false, false, false}, {true, false, false}},
        {"NOTE_OFF|3|61", {false, false, false}, {false, false, false}},
        {"KILL_CHANNEL|3|60", {true, true, false}, {false, false, false}},
        {"KILL_CHANNEL|17", {false, false, false}, {false, false, false}},
        {"NOTE_OFF|0", {false, false, false}, {false, false, false}},
        {"NOTE_OFF", {false, false, false}, {false, false, false}},
    };
    SamplerEngine engine("");
    for (const auto& c : cases) {
        // The engine is shared by the cases, so every slot is reset; otherwise the new voices
        // would not land in slots 0 to 2, which the expectations index.
        for (ActiveSampleVoice& v : engine.render.voices) v = ActiveSampleVoice{};
        addSoundingVoice(engine, 3, 60);
        addSoundingVoice(engine, 3, 62);
        addSoundingVoice(engine, 4, 60);
        dispatchCommandLine(engine, c.line);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(engine.render.voices[i].fadeOut, c.fade[i]) << c.line << " voice " << i;
            // 3600 is the gate of an untouched fixture voice, so any other value means that a
            // note-off cut it.
            EXPECT_EQ(engine.render.voices[i].durationSec != 3600.0, c.released[i]) << c.line << " voice " << i;
            EXPECT_DOUBLE_EQ(engine.render.voices[i].releaseSec, 0.5) << c.line;
        }
    }
}

// A note-off sets the gate to the voice's elapsed time, raised to at least 0.012 s but not above
// the gate it already has: 0.005 gives 0.012, 2.0 stays 2.0, and 0.5 with a gate of 0.2 keeps 0.2.
// The release time drops from 0.5 to 0.075 on live channel 1, while channel 5 keeps 0.5.
TEST(GlobalCommands, NoteOffGateNeverBefore12MsAndLiveReleaseCap) {
    SamplerEngine engine("");
    // These references are read after more voices are added, so the test relies on voice slots
    // staying in place.
    ActiveSampleVoice& live = addSoundingVoice(engine, 1, 60, 0.005);
    ActiveSampleVoice& other = addSoundingVoice(engine, 5, 60, 0.005);
    ActiveSampleVoice& late = addSoundingVoice(engine, 5, 64, 2.0);
    ActiveSampleVoice& shortGate = addSoundingVoice(engine, 5, 65, 0.5);
    shortGate.durationSec = 0.2;  // already ending: a note-off never lengthens it
    dispatchCommandLine(engine, "NOTE_OFF|1|60");
    dispatchCommandLine(engine, "NOTE_OFF|5|60");
    dispatchCommandLine(engine, "NOTE_OFF|5|64");
    dispatchCommandLine(engine, "NOTE_OFF|5|65");
    EXPECT_DOUBLE_EQ(live.durationSec, 0.012);
    EXPECT_DOUBLE_EQ(live.releaseSec, 0.075);
    EXPECT_DOUBLE_EQ(other.durationSec, 0.012);
    EXPECT_DOUBLE_EQ(other.releaseSec, 0.5);
    EXPECT_DOUBLE_EQ(late.durationSec, 2.0);
    EXPECT_DOUBLE_EQ(shortGate.durationSec, 0.2);
}

TEST(GlobalCommands, NoteOffLeavesFadingAndIdleVoicesAlone) {
    SamplerEngine engine("");
    ActiveSampleVoice& fading = addSoundingVoice(engine, 1, 60);
    fading.fadeOut = true;
    ActiveSampleVoice& idle = addSoundingVoice(engine, 1, 60);
    // The slot still carries channel 1 and note 60, so the active flag alone keeps both commands
    // away from it.
    idle.active = false;
    dispatchCommandLine(engine, "NOTE_OFF|1|60");
    EXPECT_DOUBLE_EQ(fading.durationSec, 3600.0);
    EXPECT_DOUBLE_EQ(fading.releaseSec, 0.5);
    EXPECT_DOUBLE_EQ(idle.durationSec, 3600.0);
    dispatchCommandLine(engine, "KILL_CHANNEL|1");
    EXPECT_FALSE(idle.fadeOut);
}

TEST(GlobalCommands, SetJsonDirTrimsTheFolder) {
    SamplerEngine engine("");
    // Spaces and tabs around the folder are dropped, and so is the field after the next bar.
    dispatchCommandLine(engine, "SET_JSON_DIR| \t/banks/x  |ignored");
    EXPECT_EQ(engine.library.jsonDir, "/banks/x");
}

}  // namespace
