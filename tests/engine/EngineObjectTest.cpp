/*
 * Checks what a newly built engine holds before it gets any command, and that a pattern step
 * copied into a list shares ownership of its sample.
 */
#include <gtest/gtest.h>

#include "engine/SamplerEngine.h"

using namespace veldrun;

TEST(EngineObject, FreshEngineHoldsTheDocumentedDefaults) {
    SamplerEngine engine("");
    EXPECT_EQ(engine.render.voices.size(), 128u);
    EXPECT_EQ(engine.render.channelStrips.size(), 17u);
    for (const auto& v : engine.render.voices) EXPECT_FALSE(v.active);
    EXPECT_DOUBLE_EQ(engine.pattern.tempoBpm.load(), 120.0);
    EXPECT_DOUBLE_EQ(engine.pattern.ticksPerQuarter.load(), 480.0);
    // Four quarter notes of 480 ticks each.
    EXPECT_DOUBLE_EQ(engine.pattern.barLengthTicks, 1920.0);
    EXPECT_TRUE(engine.pattern.transport.playingEvents.empty());
    EXPECT_TRUE(engine.pattern.build.pendingEvents.empty());
    EXPECT_TRUE(engine.pattern.transport.queuedEvents.empty());
    EXPECT_TRUE(engine.pattern.build.queuePendingEvents.empty());
    EXPECT_FALSE(engine.pattern.playing.load());
    EXPECT_TRUE(engine.library.jsonDir.empty());
    EXPECT_TRUE(engine.library.manifestPathByKey.empty());
}

TEST(EngineObject, CopiedEventKeepsItsSampleAlive) {
    std::weak_ptr<DecodedSampleBuffer> watch;
    std::vector<PatternStep> list;
    {
        PatternStep first;
        first.sample = std::make_shared<DecodedSampleBuffer>();
        first.sample->frames = 2;
        // A weak pointer does not own the buffer. When the block ends, first is destroyed and the
        // copy in list is the only owner left, so watch would expire if copying did not share the
        // sample.
        watch = first.sample;
        list.push_back(first);
    }
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(list[0].sample->frames, 2);
}
