// Decoded samples are freed on command threads with the engine mutex free: never inside a
// voice start (which the audio thread makes for pattern steps) and never while the lock is
// held, since the audio thread would wait for the whole free.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "commands/DispatchCommandLine.h"
#include "engine/ReturnSweeper.h"
#include "engine/SamplerEngine.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// Where a sample was freed: with the engine mutex held or free, and how often.
struct FreeLog {
    int freedLocked = 0;
    int freedUnlocked = 0;
};

// A one-second buffer whose deleter notes whether the engine's mutex was free at that moment.
SampleRef watchedSample(SamplerEngine& engine, FreeLog& log) {
    auto* buffer = new DecodedSampleBuffer;
    buffer->channels = 1;
    buffer->frames = 44100;
    buffer->sampleRate = 44100.0;
    buffer->left.assign(44100, 0.25f);
    buffer->right = buffer->left;
    return SampleRef(buffer, [&engine, &log](DecodedSampleBuffer* b) {
        if (engine.engineMutex.try_lock()) {
            engine.engineMutex.unlock();
            ++log.freedUnlocked;
        } else {
            ++log.freedLocked;
        }
        delete b;
    });
}

void startOn(SamplerEngine& engine, int channel, SampleRef sample) {
    VoiceStart start;
    start.channel = channel;
    start.durationSec = 5.0;
    start.releaseSec = 0.1;
    start.gain = 0.5f;
    engine.startVoiceUnlocked(std::move(sample), start);
}

TEST(SampleFreeing, AVoiceStartKeepsTheLastReferenceOfTheSlotsOldSampleForACommandThread) {
    SamplerEngine engine("");
    FreeLog log;
    {
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        // Only the voices hold these samples: a full pool, then one more start steals a slot.
        for (int i = 0; i < veldrun::kVoicePoolSize; ++i) startOn(engine, 3, watchedSample(engine, log));
        startOn(engine, 4, watchedSample(engine, log));
    }
    EXPECT_EQ(log.freedLocked, 0) << "the stolen slot's sample was freed inside the voice start";
    EXPECT_EQ(log.freedUnlocked, 0);

    dispatchCommandLine(engine, "PANIC");  // any command frees what was retired, after it ran
    EXPECT_EQ(log.freedLocked, 0);
    EXPECT_EQ(log.freedUnlocked, 1);
    EXPECT_EQ(engine.samples.returnedSamples.size(), 0u);

    // Voices now take a sample the cache holds: the slots' old samples (their last
    // references, since PANIC leaves a silenced slot holding its sample) are freed by the
    // next command; letting go of the cached one afterwards hands its references back too
    // (the starting thread cannot know that another holds it), and freeing them frees
    // nothing the cache still holds.
    const auto startCachedOnEverySlot = [&] {
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        for (int i = 0; i < veldrun::kVoicePoolSize; ++i) startOn(engine, 5, engine.samples.cache["c.flac"]);
    };
    {
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        engine.samples.cache["c.flac"] = watchedSample(engine, log);
    }
    startCachedOnEverySlot();
    dispatchCommandLine(engine, "PANIC");
    EXPECT_EQ(log.freedUnlocked, 1 + veldrun::kVoicePoolSize);
    startCachedOnEverySlot();
    EXPECT_EQ(engine.samples.returnedSamples.size(), std::size_t(veldrun::kVoicePoolSize));
    engine.freeRetired();
    EXPECT_EQ(log.freedUnlocked, 1 + veldrun::kVoicePoolSize);
    EXPECT_EQ(log.freedLocked, 0);
}

TEST(SampleFreeing, AManifestFolderChangeFreesTheOldFolderSamplesWithTheLockReleased) {
    TempDir dir;
    dir.makeDir("A");
    dir.makeDir("B");
    SamplerEngine engine(dir.file("A"));
    FreeLog log;
    {
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        engine.samples.cache["tone.flac"] = watchedSample(engine, log);
        engine.samples.cache["other.flac"] = watchedSample(engine, log);
    }
    dispatchCommandLine(engine, "SET_JSON_DIR|" + dir.file("B"));
    EXPECT_EQ(log.freedLocked, 0);
    EXPECT_EQ(log.freedUnlocked, 2);
    EXPECT_TRUE(engine.samples.cache.empty());
}

}  // namespace

namespace {

// While no command arrives, the sweeper thread frees what came back on the return queues,
// with the engine mutex free.
TEST(SampleFreeing, TheSweeperThreadFreesReturnedSamplesWhileNoCommandArrives) {
    SamplerEngine engine("");
    FreeLog log;
    SampleRef returned = watchedSample(engine, log);
    ASSERT_TRUE(engine.samples.returnedSamples.tryPush(returned));
    ReturnSweeper sweeper;
    sweeper.start(engine);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (engine.samples.returnedSamples.size() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sweeper.stop();
    EXPECT_EQ(log.freedUnlocked, 1);
    EXPECT_EQ(log.freedLocked, 0);
}

}  // namespace
