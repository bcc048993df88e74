// The audio path neither allocates nor frees memory: every block renders from storage that
// exists before it, whatever the block does (voices starting, stealing and ending, pattern
// steps of one zone and of several, a queued pattern taking over, every effect on).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "commands/DispatchCommandLine.h"
#include "engine/SamplerEngine.h"
#include "support/AllocationCount.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// Renders blocks with allocations counted.
void renderCounted(SamplerEngine& engine, int blocks, int frames = 128) {
    std::vector<float> out(2 * static_cast<std::size_t>(frames));
    countingHere = true;
    for (int i = 0; i < blocks; ++i) engine.renderAudioBlock(out.data(), frames);
    countingHere = false;
}

// A buffer only the voice that plays it refers to, so stealing its slot lets go of it.
SampleRef privateTone(int frames) {
    auto s = std::make_shared<DecodedSampleBuffer>();
    s->channels = 1;
    s->frames = frames;
    s->sampleRate = 44100.0;
    s->left.assign(static_cast<std::size_t>(frames), 0.2f);
    s->right = s->left;
    return s;
}

TEST(AudioPathAllocation, NoBlockAllocatesOrFrees) {
    SamplerEngine engine(VELDRUN_SOURCE_DIR "/FactoryBank");
    for (int c = 1; c <= 16; ++c) {
        dispatchCommandLine(engine, "FX|" + std::to_string(c) +
                                  "|2|0|3|1|-18|3|0.3|0.4|0.25|40|30|60|5000|2|120|100|warm tube|0");
    }
    dispatchCommandLine(engine, "SPACE|Cathedral|80");
    // A SoundFont preset whose notes sound two zones (left and right).
    TempDir fonts;
    Sf2TestFont pair = simpleFont("Pair", 0, 0, 30000);
    pair.samples.push_back(pair.samples[0]);
    pair.instruments[0].bags = {{gen(sf2gen::kPan, -500), gen(sf2gen::kSampleId, 0)},
                                {gen(sf2gen::kPan, 500), gen(sf2gen::kSampleId, 1)}};
    ASSERT_TRUE(writeBytes(fonts.file("pair.sf2"), sf2FileBytes(pair.lists())));
    dispatchCommandLine(engine, "SET_SF2_DIR|" + fonts.path());
    // A one-bar pattern of drums, bass and two-zone chords, and a half-bar one queued to
    // take over.
    dispatchCommandLine(engine, "SEQ_CLEAR|1920|240|480");
    for (int tick = 0; tick < 1920; tick += 480)
        for (int note : {48, 52, 55})
            dispatchCommandLine(engine, "SEQ_ADD|" + std::to_string(tick) + "|12|SF2:0:0:Pair|" +
                                      std::to_string(note) + "|100|0.3|0.5|0|0|0");
    {
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        ASSERT_EQ(engine.pattern.build.pendingEvents.size(), 4u * 3u * 2u) << "two zones a step";
    }
    for (int tick = 0; tick < 1920; tick += 120) {
        dispatchCommandLine(engine, "SEQ_ADD|" + std::to_string(tick) +
                                  "|10|Factory_StandardDrums|36|110|0.2|1.0|0|1|0");
        dispatchCommandLine(engine, "SEQ_ADD|" + std::to_string(tick) +
                                  "|11|Factory_FingerBass|40|100|0.1|1.0|0|0|0");
    }
    dispatchCommandLine(engine, "SEQ_COMMIT|1");
    dispatchCommandLine(engine, "SEQ_QUEUE_CLEAR|960|240|480");
    dispatchCommandLine(engine, "SEQ_ADD|0|10|Factory_StandardDrums|38|110|0.2|1.0|0|1|0");
    dispatchCommandLine(engine, "SEQ_QUEUE_COMMIT");
    // A full pool of voices whose samples nothing else holds: pattern steps steal them.
    {
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        for (int v = 0; v < veldrun::kVoicePoolSize; ++v) {
            VoiceStart start;
            start.channel = 1 + v % 16;
            start.pitchRatio = 1.0 + 0.01 * v;
            start.durationSec = 0.2;
            start.releaseSec = 0.05;
            start.gain = 0.3f;
            start.exclusiveGroup = v % 3;
            engine.startVoiceUnlocked(privateTone(20000), start);
        }
    }
    dispatchCommandLine(engine, "VOICE|5|Factory_SymphStrings1|60|100|0.5|1.0|0|0|0");

    // 2.5 s at 240 BPM: the bar ends at 1 s, where the queued pattern takes over.
    renderCounted(engine, 860);
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(frees.load(), 0);
    {
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        EXPECT_EQ(engine.pattern.transport.playingLengthTicks, 960.0) << "the queued pattern took over";
        EXPECT_GT(engine.samples.returnedSamples.size(), 0u) << "stolen slots let go of their samples";
    }

    // Longer and odd-sized blocks, as a callback may ask for.
    renderCounted(engine, 20, 1024);
    renderCounted(engine, 20, 77);
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(frees.load(), 0);

    dispatchCommandLine(engine, "PANIC");  // commands free what the audio thread let go of
    EXPECT_EQ(engine.samples.returnedSamples.size(), 0u);
    EXPECT_EQ(engine.samples.returnedPatternLists.size(), 0u);
}

}  // namespace

namespace {

// A one-step pattern list whose sample only the list holds: freeing the list would free the
// sample with it.
std::vector<PatternStep> privateList(int channel) {
    std::vector<PatternStep> list(1);
    list[0].sample = privateTone(2000);
    list[0].start.channel = channel;
    list[0].start.durationSec = 0.05;
    list[0].start.releaseSec = 0.01;
    list[0].start.gain = 0.3f;
    return list;
}

// A pattern of 240 ticks at 240 BPM (0.125 s, under 44 blocks of 128 frames).
void playShortLoop(SamplerEngine& engine, std::vector<PatternStep>& list) {
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    engine.pattern.transport.playingEvents.swap(list);
    engine.pattern.transport.playingLengthTicks = 240.0;
    engine.pattern.tempoBpm = 240.0;
    engine.pattern.playing = true;
}

// Nobody empties the return queue while queued lists keep replacing one another: the
// replaced lists fill it, the next one waits in the transport, later ones are held back and
// counted, and the audio thread frees none of them. Once the queue is emptied, the kept list
// goes back and the held-back one takes over.
TEST(AudioPathAllocation, ReplacedPatternListsAreKeptWhileNobodyFreesThem) {
    SamplerEngine engine("");
    constexpr int kSwaps = int(veldrun::kReturnedPatternLists) + 8;
    std::vector<std::vector<PatternStep>> lists;
    for (int i = 0; i <= kSwaps; ++i) lists.push_back(privateList(1 + i % 16));
    std::vector<std::weak_ptr<const DecodedSampleBuffer>> samples;
    for (const auto& list : lists) samples.push_back(list[0].sample);
    playShortLoop(engine, lists[0]);

    const int before = frees.load();
    for (int i = 1; i <= kSwaps; ++i) {
        {
            std::lock_guard<EngineMutex> lock(engine.engineMutex);
            PatternTransport& t = engine.pattern.transport;
            if (!t.queuedReady) {
                t.queuedEvents.swap(lists[std::size_t(i)]);
                t.queuedLengthTicks = 240.0;
                t.queuedReady = true;
            }
        }
        renderCounted(engine, 50);  // past one loop end
    }
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(frees.load(), before);
    const auto& returned = engine.samples.returnedPatternLists;
    EXPECT_EQ(returned.size(), veldrun::kReturnedPatternLists);
    {
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        EXPECT_FALSE(engine.pattern.transport.awaitingReturn.empty());
        EXPECT_TRUE(engine.pattern.transport.queuedReady) << "the next list is held back";
    }
    EXPECT_GT(returned.refusals(), 0u);
    for (const auto& sample : samples) EXPECT_FALSE(sample.expired());

    engine.freeRetired();  // this test's thread is the control side
    EXPECT_TRUE(samples[0].expired()) << "the first replaced list is freed by the control side";
    renderCounted(engine, 50);
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(frees.load(), before);
    {
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        EXPECT_TRUE(engine.pattern.transport.awaitingReturn.empty());
        EXPECT_FALSE(engine.pattern.transport.queuedReady);
    }
    EXPECT_EQ(returned.size(), 2u) << "the kept list and the one the held-back list replaced";
}

// A voice plays a sample whose last outside copy goes away: the voice now holds the last
// reference, and the audio thread's pattern start that steals the slot hands it back
// instead of freeing it. When the return queue is full the start is refused (and counted)
// rather than let go of anything.
TEST(AudioPathAllocation, ASampleWhoseLastOutsideCopyWentIsNotFreedOnTheAudioThread) {
    SamplerEngine engine("");
    // A pattern of two pools' worth of voices at tick 0: it steals every slot at each loop start.
    std::vector<PatternStep> list;
    const SampleRef patternTone = privateTone(2000);
    for (int v = 0; v < veldrun::kMaxPatternStartsPerWindow; ++v) {
        PatternStep step;
        step.sample = patternTone;
        step.start.channel = 1 + v % 16;
        step.start.durationSec = 0.05;
        step.start.gain = 0.3f;
        list.push_back(step);
    }
    const auto playOne = [&engine](SampleRef sample) {
        VoiceStart start;
        start.channel = 3;
        start.durationSec = 5.0;
        start.gain = 0.3f;
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        engine.startVoiceUnlocked(std::move(sample), start);
    };

    {
        SCOPED_TRACE("room on the return queue");
        SampleRef outside = privateTone(4000);
        const std::weak_ptr<const DecodedSampleBuffer> watched = outside;
        playOne(outside);
        outside.reset();  // the voice holds the last reference now
        const int before = frees.load();
        playShortLoop(engine, list);
        renderCounted(engine, 2);
        EXPECT_EQ(frees.load(), before);
        EXPECT_FALSE(watched.expired()) << "handed back, not freed";
        engine.freeRetired();
        EXPECT_TRUE(watched.expired());
    }
    {
        SCOPED_TRACE("a full return queue");
        engine.pattern.playing = false;
        SampleRef outside = privateTone(4000);
        const std::weak_ptr<const DecodedSampleBuffer> watched = outside;
        playOne(outside);
        outside.reset();
        ReturnedSamples& returned = engine.samples.returnedSamples;
        for (SampleRef filler = patternTone; !returned.full(); filler = patternTone)
            returned.tryPush(filler);
        const uint64_t refusedBefore = returned.refusals();
        const int before = frees.load();
        {
            std::lock_guard<EngineMutex> lock(engine.engineMutex);
            engine.pattern.transport.playPositionTicks = 0.0;
        }
        engine.pattern.playing = true;
        renderCounted(engine, 2);
        EXPECT_EQ(frees.load(), before);
        EXPECT_GT(returned.refusals(), refusedBefore) << "the starts were refused";
        EXPECT_FALSE(watched.expired());
        engine.freeRetired();
        EXPECT_FALSE(watched.expired()) << "still playing: the refused starts stole nothing";
    }
    EXPECT_EQ(allocations.load(), 0);
}

// The race a use count cannot settle: a control thread starts voices with samples it holds a
// copy of, drops its copy at any moment and empties the return queue, while the audio
// thread's pattern starts steal those voices' slots. Whichever side lets go last, the audio
// thread frees nothing (the queue is pushed and emptied from both threads at once).
TEST(AudioPathAllocation, DroppingCopiesOutsideWhileTheAudioThreadStealsFreesNothingThere) {
    SamplerEngine engine("");
    // Steps every 10 ticks, two voices each, on a 240-tick loop at 240 BPM: about two
    // starts a block, each stealing the oldest slot once the pool is full.
    std::vector<PatternStep> list;
    const SampleRef patternTone = privateTone(2000);
    for (int tick = 0; tick < 240; tick += 10)
        for (int zone = 0; zone < 2; ++zone) {
            PatternStep step;
            step.tick = tick;
            step.sample = patternTone;
            step.start.channel = 1 + zone;
            step.start.durationSec = 0.5;
            step.start.gain = 0.3f;
            list.push_back(step);
        }
    playShortLoop(engine, list);
    const int allocationsBefore = allocations.load();
    const int freesBefore = frees.load();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done.load()) renderCounted(engine, 1);
    });
    for (int i = 0; i < 1000; ++i) {
        SampleRef mine = privateTone(64);
        VoiceStart start;
        start.channel = 4;
        start.durationSec = 0.5;
        start.gain = 0.3f;
        {
            std::lock_guard<EngineMutex> lock(engine.engineMutex);
            engine.startVoiceUnlocked(mine, start);
        }
        if (i % 3 != 0) std::this_thread::yield();
        mine.reset();  // maybe the last reference, maybe not
        if (i % 16 == 0) engine.freeRetired();
    }
    done = true;
    audio.join();
    EXPECT_EQ(allocations.load(), allocationsBefore);
    EXPECT_EQ(frees.load(), freesBefore);
}

}  // namespace
