// The audio path neither allocates nor frees memory: every block renders from storage that
// exists before it, whatever the block does (voices starting, stealing and ending, pattern
// steps of one zone and of several, a queued pattern taking over, every effect on).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "commands/DispatchCommandLine.h"
#include "engine/SamplerEngine.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

// The replacements below pair malloc with free; GCC, seeing them inlined into library
// templates, takes them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Counted only on a thread that asks for it, and only while it does.
thread_local bool countingHere = false;
std::atomic<int> allocations{0};
std::atomic<int> frees{0};

}  // namespace

void* operator new(std::size_t n) {
    if (countingHere) ++allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    if (countingHere && p != nullptr) ++frees;
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    if (countingHere && p != nullptr) ++frees;
    std::free(p);
}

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
        EXPECT_FALSE(engine.samples.retiredSamples.empty()) << "stolen slots let go of their samples";
    }

    // Longer and odd-sized blocks, as a callback may ask for.
    renderCounted(engine, 20, 1024);
    renderCounted(engine, 20, 77);
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(frees.load(), 0);

    dispatchCommandLine(engine, "PANIC");  // commands free what the audio thread let go of
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    EXPECT_TRUE(engine.samples.retiredSamples.empty());
    EXPECT_TRUE(engine.samples.retiredEvents.empty());
}

}  // namespace
