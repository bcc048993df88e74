#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/AudioCallback.h"
#include "engine/SamplerEngine.h"
#include "engine/NullAudioBackend.h"
#include "engine/WavRecorder.h"

using namespace veldrun;

namespace {

TEST(AudioCallback, SlicesIntoConsecutiveBlocksOfAtMost512Frames) {
    struct Case {
        std::uint32_t frames;
        std::vector<std::pair<std::size_t, int>> slices;  // float offset, frames
    };
    const Case cases[] = {
        {1100, {{0, 512}, {1024, 512}, {2048, 76}}},
        {128, {{0, 128}}},
        {512, {{0, 512}}},
        {1024, {{0, 512}, {1024, 512}}},
        {0, {}},
    };
    std::vector<float> buffer(4096);
    for (const Case& c : cases) {
        std::vector<std::pair<std::size_t, int>> seen;
        renderInSlices(buffer.data(), c.frames, [&](float* slice, int n) {
            seen.emplace_back(std::size_t(slice - buffer.data()), n);
        });
        EXPECT_EQ(seen, c.slices) << c.frames << " frames";
    }
}

// A recorder with a ring but no writer thread: what the callback hands on stays visible.
void attachRing(WavRecorder& recorder, std::size_t frames) {
    recorder.ringFrames = frames;
    recorder.ring = std::make_unique<float[]>(frames * 2);
}

TEST(AudioCallback, NullOutputOrEngineRendersNothing) {
    SamplerEngine engine("");
    WavRecorder recorder;
    attachRing(recorder, 8192);
    AudioDevice device{&engine, &recorder};
    std::vector<float> buffer(2 * 1100, 0.5f);

    audioPeriodCallback(&device, nullptr, nullptr, 1100);
    audioPeriodCallback(nullptr, buffer.data(), nullptr, 1100);
    AudioDevice noEngine{nullptr, &recorder};
    audioPeriodCallback(&noEngine, buffer.data(), nullptr, 1100);
    EXPECT_EQ(recorder.writtenFrames.load(), 0u);

    audioPeriodCallback(&device, buffer.data(), nullptr, 1100);
    EXPECT_EQ(recorder.writtenFrames.load(), 1100u);
}

TEST(AudioCallback, RecorderDropsWholeCallbacksThatDoNotFit) {
    WavRecorder recorder;
    attachRing(recorder, 300);
    std::vector<float> block(2 * 200);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = float(i);
    recorder.push(block.data(), 200);
    recorder.push(block.data(), 200);  // 100 free: dropped whole
    EXPECT_EQ(recorder.writtenFrames.load(), 200u);
    EXPECT_EQ(recorder.droppedFrames.load(), 200u);
    recorder.readFrames.store(200);    // the writer caught up: the next push wraps around
    recorder.push(block.data(), 200);
    EXPECT_EQ(recorder.writtenFrames.load(), 400u);
    EXPECT_EQ(recorder.ring[2 * 200], 0.0f);           // frame 0 of the block at slot 200
    EXPECT_EQ(recorder.ring[0], float(2 * 100));       // frame 100 wrapped to slot 0
    EXPECT_EQ(recorder.ring[2 * 99 + 1], float(2 * 199 + 1));
}

TEST(NullAudioBackend, CallsBackInWholePeriodsUntilStopped) {
    SamplerEngine engine("");
    WavRecorder recorder;
    attachRing(recorder, 1 << 20);
    AudioDevice device{&engine, &recorder};
    NullAudioBackend backend;
    ASSERT_TRUE(startNullAudio(backend, &device));
    for (int i = 0; i < 500 && recorder.writtenFrames.load() < 1280; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stopNullAudio(backend);
    const std::uint64_t frames = recorder.writtenFrames.load();
    EXPECT_GE(frames, 1280u);
    EXPECT_EQ(frames % 128, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder.writtenFrames.load(), frames);  // nothing after the stop
}

TEST(NullAudioBackend, MetersTheLongestPeriodAStalledCallbackMakes) {
    SamplerEngine engine("");
    WavRecorder recorder;
    attachRing(recorder, 1 << 20);
    AudioDevice device{&engine, &recorder};
    NullAudioBackend backend;
    const auto frames = std::uint64_t(backend.periodFrames);
    const auto periodNanos = std::uint64_t(1e9 * double(frames) / backend.sampleRate);
    // Waits (up to 10 s, however loaded the machine) until count more periods were rendered.
    const auto waitForPeriods = [&](std::uint64_t count) {
        const std::uint64_t target = recorder.writtenFrames.load() + count * frames;
        for (int i = 0; i < 1000 && recorder.writtenFrames.load() < target; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return recorder.writtenFrames.load() >= target;
    };
    ASSERT_TRUE(startNullAudio(backend, &device));
    ASSERT_TRUE(waitForPeriods(20));
    // Callbacks follow deadlines one period apart: over 20 of them the longest gap is at
    // least about one period.
    EXPECT_GE(engine.audioMeters.takeWindow().longestPeriodNanos, periodNanos * 9 / 10);
    {
        // While the engine mutex is held for 40 ms, at most one callback starts (and waits
        // for it): the hold lies within at most two gaps, so one is at least 20 ms long.
        std::lock_guard<EngineMutex> hold(engine.engineMutex);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ASSERT_TRUE(waitForPeriods(2));
    stopNullAudio(backend);
    EXPECT_GE(engine.audioMeters.takeWindow().longestPeriodNanos, 20'000'000u);
    EXPECT_EQ(engine.audioMeters.takeWindow().longestPeriodNanos, 0u);  // a new window
}

}  // namespace
