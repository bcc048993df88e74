// Pattern sequencer commands: clearing, committing, queueing, stopping.
#include <gtest/gtest.h>

#include <string>

#include "commands/DispatchCommandLine.h"
#include "PlayableFixture.h"
#include "VoiceFixture.h"

using namespace veldrun;

namespace {

// Builds a step with just a tick and a channel, everything else at its default. Tests push it
// straight into a list, past the command parser, so it can carry a channel such as 40 that has not
// been clamped.
PatternStep stepAt(double tick, int channel) {
    PatternStep e;
    e.tick = tick;
    e.start.channel = channel;
    return e;
}

// The tempo is held to 20..300. NaN and unreadable text end at the lower limit, as a 0 would,
// while infinity goes to the upper one.
TEST(PatternCommands, TempoClamps) {
    const struct {
        const char* line;
        double tempo;
    } cases[] = {{"SEQ_TEMPO|10", 20}, {"SEQ_TEMPO|400", 300}, {"SEQ_TEMPO|96.5", 96.5},
                 {"SEQ_TEMPO|nan", 20}, {"SEQ_TEMPO|inf", 300}, {"SEQ_TEMPO|x", 20}};
    SamplerEngine engine("");
    for (const auto& c : cases) {
        dispatchCommandLine(engine, c.line);
        EXPECT_DOUBLE_EQ(engine.pattern.tempoBpm.load(), c.tempo) << c.line;
    }
}

// Length has a minimum of 240 ticks, and ticks per quarter stay within 96..3840. A bar that is
// absent, unreadable, infinite or too short (100) becomes four quarters: 4 * 480 = 1920, or 4 * 96
// = 384. A bar of 240 is accepted. Infinity reaches the upper limit for the tempo alone; for
// length and ticks per quarter it gives the minimum, unlike the finite 1e9, which gives 3840.
TEST(PatternCommands, ClearLengthsTempoTicksAndBar) {
    const struct {
        const char* line;
        double length, tempo, ticksPerQuarter, bar;
        bool queue;
    } cases[] = {
        {"SEQ_CLEAR|100|120|480", 240, 120, 480, 1920, false},
        {"SEQ_CLEAR|3840|500|24|100", 3840, 300, 96, 384, false},
        {"SEQ_CLEAR|3840|90|960|3000", 3840, 90, 960, 3000, false},
        {"SEQ_CLEAR|abc|10|x|y", 240, 20, 96, 384, false},
        {"SEQ_CLEAR|inf|inf|inf|inf", 240, 300, 96, 384, false},
        {"SEQ_CLEAR|-inf|-inf|-inf|-inf", 240, 20, 96, 384, false},
        {"SEQ_QUEUE_CLEAR|4000|90|960|3000", 4000, 90, 960, 3000, true},
        {"SEQ_QUEUE_CLEAR|nan|nan|nan|240", 240, 20, 96, 240, true},
        {"SEQ_CLEAR|1920|120|3840", 1920, 120, 3840, 15360, false},
        {"SEQ_CLEAR|1920|120|1e9", 1920, 120, 3840, 15360, false},
        {"SEQ_QUEUE_CLEAR|1920|120|3841|1920", 1920, 120, 3840, 1920, true},
    };
    SamplerEngine engine("");
    for (const auto& c : cases) {
        // Both lists get a step and both lengths the same value, so the checks can tell the list
        // that was cleared from the one that had to stay as it was.
        engine.pattern.build.pendingEvents.assign(1, stepAt(0, 9));
        engine.pattern.build.queuePendingEvents.assign(1, stepAt(0, 9));
        engine.pattern.build.pendingLengthTicks = engine.pattern.build.queuePendingLengthTicks = 1920;
        dispatchCommandLine(engine, c.line);
        EXPECT_EQ(engine.pattern.build.buildingQueue, c.queue) << c.line;
        // Picks the length the command should have set; the next line picks the one it must leave
        // at 1920.
        const double length = c.queue ? engine.pattern.build.queuePendingLengthTicks : engine.pattern.build.pendingLengthTicks;
        const double other = c.queue ? engine.pattern.build.pendingLengthTicks : engine.pattern.build.queuePendingLengthTicks;
        EXPECT_DOUBLE_EQ(length, c.length) << c.line;
        EXPECT_DOUBLE_EQ(other, 1920) << c.line;
        EXPECT_EQ(engine.pattern.build.queuePendingEvents.size(), c.queue ? 0u : 1u) << c.line;
        EXPECT_EQ(engine.pattern.build.pendingEvents.size(), c.queue ? 1u : 0u) << c.line;
        // Tempo, ticks per quarter and bar exist once for both lists, so SEQ_QUEUE_CLEAR changes
        // them at once and does not wait for the queued pattern to start.
        EXPECT_DOUBLE_EQ(engine.pattern.tempoBpm.load(), c.tempo) << c.line;
        EXPECT_DOUBLE_EQ(engine.pattern.ticksPerQuarter.load(), c.ticksPerQuarter) << c.line;
        EXPECT_DOUBLE_EQ(engine.pattern.barLengthTicks, c.bar) << c.line;
    }
}

// A list holds at most 65 536 steps: the next is refused, reported once per list, for the
// pending and the queue-pending list alike; a clear makes room again.
TEST(PatternCommands, StepsBeyondTheCapAreRefused) {
    for (const std::string clear : {"SEQ_CLEAR|1920|120|480", "SEQ_QUEUE_CLEAR|1920|120|480"}) {
        SCOPED_TRACE(clear);
        SamplerEngine engine("");
        // The voice lets SEQ_ADD resolve and also caches kick.flac for SEQ_ZONE. Without it the
        // steps would be dropped as unresolved and the cap would not be reached.
        addTestVoice(engine, "Kit", "kick.flac");
        std::vector<std::string> lines;
        engine.diagnosticSink = [&](const std::string& line) { lines.push_back(line); };
        dispatchCommandLine(engine, clear);
        // Chosen after the clear, since the clear decides which list is being built. The reference
        // stays right later because the same clear is sent again.
        auto& list = engine.pattern.build.buildingQueue ? engine.pattern.build.queuePendingEvents : engine.pattern.build.pendingEvents;
        // Filled directly to one below the cap, so the next command takes the last place and the
        // one after it is the first refusal.
        list.assign(veldrun::kMaxPatternSteps - 1, stepAt(0, 9));
        dispatchCommandLine(engine, "SEQ_ADD|5|10|Kit|36|100|0.2|1|0|1|0");
        ASSERT_EQ(list.size(), veldrun::kMaxPatternSteps);
        EXPECT_EQ(list.back().tick, 5);
        dispatchCommandLine(engine, "SEQ_ADD|6|10|Kit|36|100|0.2|1|0|1|0");
        // SEQ_ZONE meets the same cap as SEQ_ADD. Together they make two refusals, yet one report
        // line is expected.
        dispatchCommandLine(engine, "SEQ_ZONE|7|10|kick.flac|1|0|0|0|0|0.4|0.3|0.9|0|0");
        EXPECT_EQ(list.size(), veldrun::kMaxPatternSteps);
        EXPECT_EQ(list.back().tick, 5);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "pattern step refused: the list holds 65536 of at most 65536 events");
        dispatchCommandLine(engine, clear);
        dispatchCommandLine(engine, "SEQ_ADD|6|10|Kit|36|100|0.2|1|0|1|0");
        EXPECT_EQ(list.size(), 1u);
    }
}

// The first argument picks how the position carries over, the second is an explicit start. Mode 0
// wraps the running position into the new length: 3000 - 1920 = 1080. Mode 2 keeps the place in
// the bar, but late in it (1700 of 1920) starts again at 0. Without arguments the pattern starts
// at 0, and so do modes 0 and 2 when stopped. A start of 0 or more overrides the mode, even when
// stopped, and is held to length - 1, so 5000 becomes 1919; a negative one is ignored.
TEST(PatternCommands, CommitPositionModes) {
    const struct {
        const char* line;
        bool playing;
        double position, length, bar, expected;
    } cases[] = {
        {"SEQ_COMMIT", true, 1000, 1920, 1920, 0},
        {"SEQ_COMMIT|2", true, 1700, 1920, 1920, 0},
        {"SEQ_COMMIT|2", true, 1400, 1920, 1920, 1400},
        {"SEQ_COMMIT|2", true, 2000, 3840, 1920, 80},     // place within the bar
        {"SEQ_COMMIT|2", true, 1400, 960, 1920, 440},     // pattern shorter than the bar
        {"SEQ_COMMIT|2", false, 1400, 1920, 1920, 0},
        {"SEQ_COMMIT|0", true, 3000, 1920, 1920, 1080},
        {"SEQ_COMMIT|0", false, 3000, 1920, 1920, 0},
        {"SEQ_COMMIT|0", true, 1000, 1920, 1920, 1000},
        {"SEQ_COMMIT|7|-1", true, 3000, 1920, 1920, 1080},
        {"SEQ_COMMIT|1|500", true, 1000, 1920, 1920, 500},
        {"SEQ_COMMIT|1|5000", true, 1000, 1920, 1920, 1919},
        {"SEQ_COMMIT|0|500", false, 0, 1920, 1920, 500},
        {"SEQ_COMMIT|2|inf", true, 0, 1920, 1920, 1919},
        {"SEQ_COMMIT|2|nan", true, 1400, 1920, 1920, 1400},  // a NaN start is no start
        {"SEQ_COMMIT|2|-inf", true, 1400, 1920, 1920, 1400},
    };
    SamplerEngine engine("");
    for (const auto& c : cases) {
        // Position, length and bar are set by hand so that a row does not depend on the one
        // before. The playing flag needs it too, because a commit leaves it on.
        engine.pattern.playing.store(c.playing);
        engine.pattern.transport.playPositionTicks = c.position;
        engine.pattern.build.pendingLengthTicks = c.length;
        engine.pattern.barLengthTicks = c.bar;
        dispatchCommandLine(engine, c.line);
        EXPECT_DOUBLE_EQ(engine.pattern.transport.playPositionTicks, c.expected) << c.line << " from " << c.position;
        // The pending length becomes the playing length in the same commit, so position and length
        // belong to the same pattern.
        EXPECT_DOUBLE_EQ(engine.pattern.transport.playingLengthTicks, c.length);
        EXPECT_TRUE(engine.pattern.playing.load());
    }
}

// A commit copies the pending steps and sorts the copy by tick. The pending list survives, so the
// same pattern can be committed again.
TEST(PatternCommands, CommitSortsCopiesAndKeepsThePendingList) {
    SamplerEngine engine("");
    for (double tick : {960.0, 0.0, 480.0, 0.0, 1440.0}) engine.pattern.build.pendingEvents.push_back(stepAt(tick, 10));
    dispatchCommandLine(engine, "SEQ_COMMIT");
    ASSERT_EQ(engine.pattern.transport.playingEvents.size(), 5u);
    // Equal neighbours are allowed because tick 0 occurs twice.
    for (std::size_t i = 1; i < engine.pattern.transport.playingEvents.size(); ++i)
        EXPECT_LE(engine.pattern.transport.playingEvents[i - 1].tick, engine.pattern.transport.playingEvents[i].tick);
    EXPECT_EQ(engine.pattern.build.pendingEvents.size(), 5u);

    // Emptied by hand, so the five steps found afterwards must have come from the pending list
    // again.
    engine.pattern.transport.playingEvents.clear();
    dispatchCommandLine(engine, "SEQ_COMMIT");  // again, without new steps
    EXPECT_EQ(engine.pattern.transport.playingEvents.size(), 5u);
}

// An empty pending list is a valid pattern: it replaces the steps that were playing and still
// starts the transport, rather than being ignored.
TEST(PatternCommands, EmptyCommitRunsTheTransport) {
    SamplerEngine engine("");
    engine.pattern.transport.playingEvents.push_back(stepAt(0, 10));
    dispatchCommandLine(engine, "SEQ_COMMIT");
    EXPECT_TRUE(engine.pattern.transport.playingEvents.empty());
    EXPECT_TRUE(engine.pattern.playing.load());
}

// A commit fades voices on pattern channels that the new steps do not use. Channel 12 is unused
// and fades; 9 and 16 are used and go on; 1, 3 and 8 are not pattern channels and are left alone
// by both commands.
TEST(PatternCommands, CommitFadesOnlyUnusedPatternChannels) {
    SamplerEngine engine("");
    const int channels[] = {1, 3, 8, 9, 12, 16};
    // Voices are expected in the slots in the order added, so index i below stands for
    // channels[i].
    for (int ch : channels) addSoundingVoice(engine, ch, 60);
    engine.pattern.build.pendingEvents.push_back(stepAt(0, 9));
    engine.pattern.build.pendingEvents.push_back(stepAt(0, 40));  // counts as channel 16
    dispatchCommandLine(engine, "SEQ_COMMIT");
    const bool fadedAfterCommit[] = {false, false, false, false, true, false};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(engine.render.voices[i].fadeOut, fadedAfterCommit[i]) << "channel " << channels[i];

    // A stop has no new pattern to spare channels for, so 9 and 16 now fade as well.
    dispatchCommandLine(engine, "SEQ_STOP");
    const bool fadedAfterStop[] = {false, false, false, true, true, true};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(engine.render.voices[i].fadeOut, fadedAfterStop[i]) << "channel " << channels[i];
}

// SEQ_QUEUE_COMMIT sorts a copy of the queue-pending steps into the queued list, takes its length
// and sets queuedReady. The source list stays, as with SEQ_COMMIT.
TEST(PatternCommands, QueueCommitArmsACopyAndCommitDisarmsIt) {
    SamplerEngine engine("");
    dispatchCommandLine(engine, "SEQ_QUEUE_CLEAR|3840|120|480");
    // Pushed in reverse order of tick, so finding tick 0 first shows that the copy was sorted.
    engine.pattern.build.queuePendingEvents.push_back(stepAt(960, 11));
    engine.pattern.build.queuePendingEvents.push_back(stepAt(0, 11));
    dispatchCommandLine(engine, "SEQ_QUEUE_COMMIT");
    EXPECT_TRUE(engine.pattern.transport.queuedReady);
    ASSERT_EQ(engine.pattern.transport.queuedEvents.size(), 2u);
    EXPECT_EQ(engine.pattern.transport.queuedEvents[0].tick, 0.0);
    EXPECT_DOUBLE_EQ(engine.pattern.transport.queuedLengthTicks, 3840);
    EXPECT_EQ(engine.pattern.build.queuePendingEvents.size(), 2u);
    EXPECT_FALSE(engine.pattern.playing.load());  // arming alone does not start the transport

    // A direct commit replaces what plays now, so the armed pattern must not take over afterwards.
    // Clearing the flag is enough for that.
    dispatchCommandLine(engine, "SEQ_COMMIT");
    EXPECT_FALSE(engine.pattern.transport.queuedReady);
    EXPECT_EQ(engine.pattern.transport.queuedEvents.size(), 2u);  // kept, but no longer armed
    EXPECT_EQ(engine.pattern.build.queuePendingEvents.size(), 2u);
}

// Unlike a commit, a stop empties the queued list as well as disarming it. The playing, pending
// and queue-pending steps remain, and so does the position, which stays at 700.
TEST(PatternCommands, StopDisarmsAndKeepsTheOtherLists) {
    SamplerEngine engine("");
    engine.pattern.build.pendingEvents.push_back(stepAt(0, 10));
    dispatchCommandLine(engine, "SEQ_COMMIT");
    engine.pattern.build.queuePendingEvents.push_back(stepAt(0, 10));
    dispatchCommandLine(engine, "SEQ_QUEUE_COMMIT");
    engine.pattern.transport.playPositionTicks = 700;
    dispatchCommandLine(engine, "SEQ_STOP");
    EXPECT_FALSE(engine.pattern.playing.load());
    EXPECT_FALSE(engine.pattern.transport.queuedReady);
    EXPECT_TRUE(engine.pattern.transport.queuedEvents.empty());
    EXPECT_EQ(engine.pattern.transport.playingEvents.size(), 1u);
    EXPECT_EQ(engine.pattern.build.pendingEvents.size(), 1u);
    EXPECT_EQ(engine.pattern.build.queuePendingEvents.size(), 1u);
    EXPECT_DOUBLE_EQ(engine.pattern.transport.playPositionTicks, 700);

    // Mode 0 would carry 700 over if the transport were running. It is stopped, so the kept
    // position is not used.
    dispatchCommandLine(engine, "SEQ_COMMIT|0");  // after a stop, from the start
    EXPECT_DOUBLE_EQ(engine.pattern.transport.playPositionTicks, 0);
}

// Sample and voice are looked up when the step is added, not when it plays, so a step with nothing
// to play does not enter the list.
TEST(PatternCommands, StepsThatCannotBeResolvedAreDropped) {
    SamplerEngine engine("");
    dispatchCommandLine(engine, "SEQ_CLEAR|1920|120|480");
    dispatchCommandLine(engine, "SEQ_ZONE|0|10|no-such-sample.flac|1|0|0|0|0|0.5|0.25|0.8|0|0");
    dispatchCommandLine(engine, "SEQ_ADD|0|10|No Such Voice|60|100|0.5|0.8|0|0|0");
    EXPECT_TRUE(engine.pattern.build.pendingEvents.empty());
}

}  // namespace
