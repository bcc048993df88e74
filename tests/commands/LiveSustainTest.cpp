// The live keyboard's sustain pedal (controller 64), all notes off (123) and all sound off
// (120), played as RAW_MIDI lines on a voice that really starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/DispatchCommandLine.h"
#include "PlayableFixture.h"

using namespace veldrun;

namespace {

// After one line: how many live voices still hold their note, and how many were let go
// (gate cut or faded).
struct Step {
    const char* line;
    int held;
    int released;
};

// The steps of a case run in order on one engine, and their counts are totals so far, not changes:
// a voice let go in an earlier step is still counted as released later.
struct Case {
    const char* name;
    std::vector<Step> steps;
};

void countLiveVoices(const SamplerEngine& engine, int& held, int& released) {
    held = 0;
    released = 0;
    for (const ActiveSampleVoice& v : engine.render.voices) {
        if (!v.active || v.channel != 1) continue;
        // A live note starts with a gate of at least 3600 s, so a shorter one means it was cut.
        // Released voices remain active here because no audio is rendered to run them out.
        if (v.fadeOut || v.durationSec < 3600.0)
            ++released;
        else
            ++held;
    }
}

TEST(LiveSustain, PedalAndPanicControllersOnTheLiveKeyboard) {
    // The pedal counts as down from 64 and up at 63 or less. While it is down, note-offs and
    // controller 123 only mark keys as let go, so lifting it ends key 64 too, which never got a
    // note-off of its own. A key still pressed survives the lift. Controller 120 ignores the
    // pedal, and a note played after it sounds normally, giving 1 held and 2 released.
    const Case cases[] = {
        {"pedal down after the note-on",
         {{"RAW_MIDI|144|60|100", 1, 0},
          {"RAW_MIDI|176|64|127", 1, 0},
          {"RAW_MIDI|128|60|0", 1, 0},
          {"RAW_MIDI|176|64|0", 0, 1}}},
        {"pedal down before the note-on; any channel nibble",
         {{"RAW_MIDI|179|64|64", 0, 0},
          {"RAW_MIDI|144|60|100", 1, 0},
          {"RAW_MIDI|144|60|0", 1, 0},
          {"RAW_MIDI|176|64|63", 0, 1}}},
        {"a key still down when the pedal lifts keeps sounding",
         {{"RAW_MIDI|176|64|127", 0, 0},
          {"RAW_MIDI|144|60|100", 1, 0},
          {"RAW_MIDI|176|64|0", 1, 0},
          {"RAW_MIDI|128|60|0", 0, 1}}},
        {"re-striking a sustained key releases its earlier note",
         {{"RAW_MIDI|144|60|100", 1, 0},
          {"RAW_MIDI|176|64|127", 1, 0},
          {"RAW_MIDI|128|60|0", 1, 0},
          {"RAW_MIDI|144|60|90", 1, 1},
          {"RAW_MIDI|128|60|0", 1, 1},
          {"RAW_MIDI|176|64|0", 0, 2}}},
        {"all notes off with the pedal down: the pedal still holds them",
         {{"RAW_MIDI|144|60|100", 1, 0},
          {"RAW_MIDI|144|64|100", 2, 0},
          {"RAW_MIDI|176|64|127", 2, 0},
          {"RAW_MIDI|176|123|0", 2, 0},
          {"RAW_MIDI|128|60|0", 2, 0},
          {"RAW_MIDI|176|64|0", 0, 2}}},
        {"all notes off without the pedal",
         {{"RAW_MIDI|144|60|100", 1, 0},
          {"RAW_MIDI|144|64|100", 2, 0},
          {"RAW_MIDI|176|123|0", 0, 2}}},
        {"all sound off silences sustained and held notes alike",
         {{"RAW_MIDI|144|60|100", 1, 0},
          {"RAW_MIDI|176|64|127", 1, 0},
          {"RAW_MIDI|128|60|0", 1, 0},
          {"RAW_MIDI|144|64|100", 2, 0},
          {"RAW_MIDI|176|120|0", 0, 2},
          {"RAW_MIDI|176|64|0", 0, 2},
          {"RAW_MIDI|144|60|100", 1, 2}}},
    };
    for (const Case& c : cases) {
        // Pedal state and voices outlast a step, so each case needs a fresh engine to start from
        // zero.
        SamplerEngine engine("");
        addTestVoice(engine, "Main", "main.flac");
        // The split and the layer are off and the main voice names the one just added, so each
        // press starts exactly one voice, on channel 1, the only channel counted.
        dispatchCommandLine(engine, "LIVE_CFG|1|0|59|0|0|100|1|Main|1|0|0|Layer|1|0");
        for (const Step& step : c.steps) {
            dispatchCommandLine(engine, step.line);
            int held = 0;
            int released = 0;
            countLiveVoices(engine, held, released);
            EXPECT_EQ(held, step.held) << c.name << ", after " << step.line;
            EXPECT_EQ(released, step.released) << c.name << ", after " << step.line;
        }
    }
}

}  // namespace
