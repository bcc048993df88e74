// The block as a whole: its length limits and the order of its stages.
#include <gtest/gtest.h>

#include <vector>

#include "VoiceFixtures.h"
#include "engine/MacStyleSamplerEngine.h"
#include "render/PatternTransport.h"

namespace {

constexpr float kUntouched = 7.0f;

void startPattern(MacStyleSamplerEngine& engine) {
    SeqPatternEvent e;
    e.tick = 10.0;
    e.channel = 9;
    e.sample = voicetest::constantSample(100000, 0.5f);
    engine.playingEvents.push_back(e);
    engine.seqPlaying = true;
}

}  // namespace

TEST(BlockRenderer, ZeroFramesWriteAndChangeNothing) {
    MacStyleSamplerEngine engine("");
    startPattern(engine);
    engine.playPositionTicks = 9.0;
    std::vector<float> out(64, kUntouched);
    engine.renderAudioBlock(out.data(), 0);
    for (float x : out) ASSERT_EQ(x, kUntouched);
    EXPECT_DOUBLE_EQ(engine.playPositionTicks, 9.0);
    EXPECT_FALSE(engine.voices[0].active);
}

TEST(BlockRenderer, LongCallsRenderOnlyTheFirst1024Frames) {
    MacStyleSamplerEngine engine("");
    startPattern(engine);
    std::vector<float> out(2 * 2000, kUntouched);
    engine.renderAudioBlock(out.data(), 2000);
    for (int i = 0; i < 2 * 1024; ++i) ASSERT_NE(out[i], kUntouched) << i;
    for (int i = 2 * 1024; i < 2 * 2000; ++i) ASSERT_EQ(out[i], kUntouched) << i;
    EXPECT_DOUBLE_EQ(engine.playPositionTicks, patternAdvanceTicks(1024, 44100.0, 120.0, 480.0));
    // The event at tick 10 fell in this block's window; its voice rendered 1024 frames.
    ASSERT_TRUE(engine.voices[0].active);
    EXPECT_DOUBLE_EQ(engine.voices[0].position, 1024.0);
}
