// The pattern step: windows, wrap, queued takeover, and its place in the block.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "VoiceFixtures.h"
#include "base/BoundedQueue.h"
#include "engine/SamplerEngine.h"
#include "render/PatternTransport.h"

using namespace veldrun;

namespace {

PatternStep eventAt(double tick, int channel = 10) {
    PatternStep e;
    e.tick = tick;
    e.start.channel = channel;
    return e;
}

std::vector<PatternStep> listAt(std::initializer_list<double> ticks, int channel = 10) {
    std::vector<PatternStep> list;
    for (double t : ticks) list.push_back(eventAt(t, channel));
    return list;
}

// The transport members, held apart from the engine, and what the step started.
struct Transport {
    PatternTransport state;
    std::vector<PatternStep>& playing = state.playingEvents;
    double& playingLength = state.playingLengthTicks;
    double& position = state.playPositionTicks;
    std::vector<PatternStep>& queued = state.queuedEvents;
    double& queuedLength = state.queuedLengthTicks;
    bool& queuedReady = state.queuedReady;
    BoundedQueue<std::vector<PatternStep>, 2> returned;
    std::vector<std::pair<double, int>> started;  // tick, channel

    void step(double advance, bool running = true) {
        stepPatternTransport(state, returned, running, advance, [this](const PatternStep& e) {
            started.emplace_back(e.tick, e.start.channel);
        });
    }
};

using Started = std::vector<std::pair<double, int>>;

}  // namespace

TEST(PatternTransport, OneDevicePeriodAdvancesByTheTempo) {
    EXPECT_NEAR(patternAdvanceTicks(128, 44100.0, 120.0, 480.0), 2.7864, 1e-4);
    // A 1920-tick loop lasts 2 s.
    EXPECT_DOUBLE_EQ(patternAdvanceTicks(88200, 44100.0, 120.0, 480.0), 1920.0);
}

// Steps due in one window beyond the cap: only the last ones start, in list order (the
// earlier ones would have been stolen by them).
TEST(PatternTransport, AFloodOfDueStepsStartsOnlyTheLast) {
    Transport t;
    for (int i = 0; i < 1000; ++i) t.playing.push_back(eventAt(i * 0.001, 1 + i % 16));
    t.playing.push_back(eventAt(1.5));
    t.step(1.2);
    ASSERT_EQ(t.started.size(), static_cast<size_t>(veldrun::kMaxPatternStartsPerWindow));
    const int first = 1000 - veldrun::kMaxPatternStartsPerWindow;
    EXPECT_DOUBLE_EQ(t.started.front().first, first * 0.001);
    EXPECT_EQ(t.started.front().second, 1 + first % 16);
    EXPECT_DOUBLE_EQ(t.started.back().first, 0.999);
    t.step(1.0);
    EXPECT_EQ(t.started.back().first, 1.5);
}

TEST(PatternTransport, WindowsStartEventsInListOrder) {
    Transport t;
    t.playing = listAt({0, 1, 2, 500, 500, 1917, 1918, 1919, 1920});
    t.playing[4].start.channel = 3;
    t.position = 499;
    t.step(2.0);
    EXPECT_EQ(t.started, (Started{{500, 10}, {500, 3}}));
    EXPECT_DOUBLE_EQ(t.position, 501.0);

    t.started.clear();
    t.position = 1918;
    t.step(4.0);
    EXPECT_EQ(t.started, (Started{{1918, 10}, {1919, 10}, {0, 10}, {1, 10}}));
    EXPECT_DOUBLE_EQ(t.position, 2.0);
}

TEST(PatternTransport, QueuedListTakesOverAtTheWrap) {
    Transport t;
    t.playing = listAt({0, 1, 1918, 1919}, 9);
    t.queued = listAt({0, 1, 2, 900}, 11);
    t.queuedLength = 960;
    t.queuedReady = true;
    t.position = 1918;
    t.step(4.0);
    EXPECT_EQ(t.started, (Started{{1918, 9}, {1919, 9}, {0, 11}, {1, 11}}));
    EXPECT_DOUBLE_EQ(t.position, 2.0);
    EXPECT_DOUBLE_EQ(t.playingLength, 960.0);
    EXPECT_FALSE(t.queuedReady);
    EXPECT_TRUE(t.queued.empty());
    ASSERT_EQ(t.playing.size(), 4u);
    EXPECT_EQ(t.playing[3].tick, 900.0);
    // The old list is handed over to be freed elsewhere, not freed by the step.
    std::vector<PatternStep> replaced;
    ASSERT_TRUE(t.returned.tryPop(replaced));
    ASSERT_EQ(replaced.size(), 4u);
    EXPECT_EQ(replaced[3].tick, 1919.0);

    // The next wrap comes at 960 and plays the new list again.
    t.started.clear();
    t.position = 958;
    t.step(4.0);
    EXPECT_EQ(t.started, (Started{{0, 11}, {1, 11}}));
}

// While nobody empties the return queue, replaced lists are kept, never freed by the step:
// once the queue is full the replaced list waits in the transport, a further queued list
// waits for a later loop end, and both move on once the queue has room.
TEST(PatternTransport, AFullReturnQueueKeepsTheReplacedListAndHoldsBackTheNextTakeover) {
    Transport t;
    t.playing = listAt({0}, 1);
    const auto queueAndWrap = [&t](int channel) {
        t.queued = listAt({0, 1}, channel);
        t.queuedLength = 960;
        t.queuedReady = true;
        t.position = t.playingLength - 1;
        t.step(2.0);
    };
    queueAndWrap(2);
    queueAndWrap(3);  // the return queue (2 lists) is full now
    EXPECT_EQ(t.returned.size(), 2u);
    EXPECT_EQ(t.returned.refusals(), 0u);
    queueAndWrap(4);  // replaces the list of channel 3: kept in the transport
    EXPECT_EQ(t.playing.front().start.channel, 4);
    ASSERT_EQ(t.state.awaitingReturn.size(), 2u);
    EXPECT_EQ(t.state.awaitingReturn.front().start.channel, 3);
    EXPECT_EQ(t.returned.refusals(), 1u);

    queueAndWrap(5);  // held back: the list of channel 4 plays on
    EXPECT_EQ(t.playing.front().start.channel, 4);
    EXPECT_TRUE(t.queuedReady);
    EXPECT_EQ(t.returned.refusals(), 2u);

    // The control side empties the queue; the next block hands the kept list over and the
    // next loop end lets the queued list take over.
    std::vector<PatternStep> freed;
    while (t.returned.tryPop(freed)) freed.clear();
    t.step(1.0);
    EXPECT_TRUE(t.state.awaitingReturn.empty());
    ASSERT_TRUE(t.returned.tryPop(freed));
    EXPECT_EQ(freed.front().start.channel, 3);
    t.position = t.playingLength - 1;
    t.step(2.0);
    EXPECT_EQ(t.playing.front().start.channel, 5);
    ASSERT_TRUE(t.returned.tryPop(freed));
    EXPECT_EQ(freed.front().start.channel, 4);
}

TEST(PatternTransport, SituationsWhereNothingChanges) {
    {
        SCOPED_TRACE("armed queue without events: the flag stays, the old list loops");
        Transport t;
        t.playing = listAt({0, 1919});
        t.queuedReady = true;
        t.queuedLength = 960;
        t.position = 1918;
        t.step(4.0);
        EXPECT_EQ(t.started, (Started{{1919, 10}, {0, 10}}));
        EXPECT_TRUE(t.queuedReady);
        EXPECT_DOUBLE_EQ(t.playingLength, 1920.0);
    }
    {
        SCOPED_TRACE("armed queue with an empty playing list");
        Transport t;
        t.queued = listAt({0});
        t.queuedReady = true;
        t.position = 1918;
        t.step(4.0);
        EXPECT_TRUE(t.started.empty());
        EXPECT_TRUE(t.playing.empty());
        EXPECT_TRUE(t.queuedReady);
        EXPECT_DOUBLE_EQ(t.position, 1918.0);
    }
    {
        SCOPED_TRACE("stopped");
        Transport t;
        t.playing = listAt({0, 1919});
        t.queued = listAt({0});
        t.queuedReady = true;
        t.position = 1918;
        t.step(4.0, false);
        EXPECT_TRUE(t.started.empty());
        EXPECT_DOUBLE_EQ(t.position, 1918.0);
        EXPECT_TRUE(t.queuedReady);
    }
}

TEST(PatternTransport, EveryEventBelowTheLengthPlaysOncePerLoop) {
    // Advance 4 over 1920: the wrap lands exactly on 0, so tick 0 plays from the next window.
    for (double advance : {4.0, 2.786394557823129, 7.3}) {
        SCOPED_TRACE(advance);
        Transport t;
        t.playing = listAt({0, 3, 1919.9, 1920, 5000});
        // Three whole loops and at least 10 ticks into the fourth.
        const int blocks = static_cast<int>(std::ceil((3 * 1920 + 10) / advance));
        for (int b = 0; b < blocks; ++b) t.step(advance);
        ASSERT_GE(t.position, 10.0);
        int zero = 0, three = 0, last = 0, beyond = 0;
        for (auto [tick, channel] : t.started) {
            zero += tick == 0 ? 1 : 0;
            three += tick == 3 ? 1 : 0;
            last += tick == 1919.9 ? 1 : 0;
            beyond += tick >= 1920 ? 1 : 0;
        }
        EXPECT_EQ(zero, 4);
        EXPECT_EQ(three, 4);
        EXPECT_EQ(last, 3);
        EXPECT_EQ(beyond, 0);
    }
}

TEST(PatternTransport, RenderedBlocksStartPatternVoicesWithSharedSamples) {
    SamplerEngine engine("");
    SampleRef s = voicetest::constantSample(1000, 0.5f);
    engine.pattern.transport.playingEvents = listAt({0, 1}, 9);
    engine.pattern.transport.playingEvents[0].sample = s;
    engine.pattern.transport.playingEvents[1].sample = s;
    engine.pattern.playing = true;
    std::vector<float> out(256);
    engine.renderAudioBlock(out.data(), 128);
    EXPECT_NEAR(engine.pattern.transport.playPositionTicks, 2.7864, 1e-4);
    EXPECT_TRUE(engine.render.voices[0].active);
    EXPECT_TRUE(engine.render.voices[1].active);
    EXPECT_EQ(engine.render.voices[0].channel, 9);
    EXPECT_EQ(engine.render.voices[0].sample, s);
    EXPECT_EQ(s.use_count(), 5);  // this test, two list events and two voices
    EXPECT_FALSE(engine.render.voices[2].active);
}
