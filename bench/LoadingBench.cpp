// How long the audio thread waits for the engine mutex while commands load samples, and what
// scanning a large SoundFont costs in time and memory.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "banks/SampleLoad.h"
#include "commands/DispatchCommandLine.h"
#include "engine/SamplerEngine.h"
#include "render/DenormalGuard.h"
#include "support/FlacWriter.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlock = 128;
constexpr int kSamplesPerKind = 20;  // FLAC files and SoundFont samples each: 40 loads
constexpr int kSampleFrames = 441000;  // 10 s at 44 100 Hz

// The fixture folder: a manifest folder with FLAC samples and a SoundFont folder with one
// font holding as many 10 s samples. Written once per process.
const TempDir& loadingFixture() {
    static const TempDir d;
    static const bool written = [] {
        d.makeDir("Samples");
        for (int i = 0; i < kSamplesPerKind; ++i)
            writeSineFlac(d.file("Samples/s" + std::to_string(i) + ".flac"), 110.0 + 10 * i,
                          kSampleFrames, 0.3);
        Sf2TestFont font = simpleFont("Bench", 0, 0, 100);
        font.samples.clear();
        for (int i = 0; i < kSamplesPerKind; ++i) {
            Sf2TestSample s;
            s.data.resize(kSampleFrames);
            for (int n = 0; n < kSampleFrames; ++n)
                s.data[n] = static_cast<int16_t>(8000 * std::sin(0.01 * (i + 1) * n));
            font.samples.push_back(std::move(s));
        }
        d.makeDir("SoundFonts");
        return writeBytes(d.file("SoundFonts/bench.sf2"), sf2FileBytes(font.lists()));
    }();
    (void)written;
    return d;
}

constexpr int kAttackManifests = 1000;

// A manifest folder of 1000 voices playing one short tone, and a voice "Broken" whose sample
// is a 9 MB FLAC that decodes nothing: its frames are overwritten with bytes that never
// form a frame header, so the decoder reads the whole file before it fails.
const TempDir& attackFixture() {
    static const TempDir d;
    static const bool written = [] {
        d.makeDir("Samples");
        writeSineFlac(d.file("Samples/tone.flac"), 220.0, 22050, 0.3);
        for (int i = 0; i < kAttackManifests; ++i)
            d.writeText("Voice" + std::to_string(i) + ".json",
                        R"({"zones": [{"sample": "tone.flac", "rootKey": 60}]})");
        d.writeText("Broken.json", R"({"zones": [{"sample": "broken.flac", "rootKey": 60}]})");
        const std::string broken = d.file("Samples/broken.flac");
        writeSineFlac(broken, 220.0, 44100 * 120, 0.9);
        std::FILE* f = std::fopen(broken.c_str(), "r+b");
        if (!f) return false;
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        const std::vector<unsigned char> junk(static_cast<size_t>(size - 8192), 0xAA);
        std::fseek(f, 8192, SEEK_SET);
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
        return true;
    }();
    (void)written;
    return d;
}

// What a hostile client sends: 70 000 pattern steps (the list keeps 65 536) at a tick rate
// over the cap, committed and played; a 1 MB voice name; 200 distinct unknown names of
// 250 bytes, each searched for among the 1000 manifests; a sample that fails to decode, as a
// ZONE and as a voice's; the full list committed again, cleared and stopped.
std::vector<std::string> attackLines() {
    std::vector<std::string> v{"SEQ_CLEAR|1920|120|1e9"};
    for (int i = 0; i < 70000; ++i)
        v.push_back("SEQ_ADD|" + std::to_string(i % 1920) + "|" + std::to_string(9 + i % 8) +
                    "|Voice" + std::to_string(i % kAttackManifests) + "|60|100|0.1|0.5|0|0|0");
    v.push_back("SEQ_COMMIT");
    v.push_back("VOICE|3|" + std::string(1 << 20, 'x') + "|60|100|0.5|1|0|0|0");
    for (int i = 0; i < 200; ++i)
        v.push_back("VOICE|3|Unknown" + std::to_string(i) + std::string(240, 'q') +
                    "|60|100|0.5|1|0|0|0");
    v.push_back("ZONE|4|broken.flac|1|0|0|0|0|2|0.25|0.8|0|0");
    v.push_back("VOICE|4|Broken|60|100|0.5|1|0|0|0");
    v.push_back("SEQ_COMMIT");
    v.push_back("SEQ_CLEAR|1920|120|480");
    v.push_back("SEQ_COMMIT");
    v.push_back("SEQ_STOP");
    return v;
}

std::vector<std::string> sampleTexts() {
    std::vector<std::string> texts;
    for (int i = 0; i < kSamplesPerKind; ++i) {
        const std::string index = std::to_string(i);
        texts.push_back(std::string("s").append(index).append(".flac"));
        texts.push_back(std::string("@SF2:0:").append(index));
    }
    return texts;
}

// Argument 0's reference: one sample read and decoded with the mutex held throughout, as a
// handler that holds the lock across the decode would.
SampleRef loadHoldingTheMutex(SamplerEngine& engine, const std::string& text) {
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    std::string failure;
    return loadOrGetSample(text, engine.library.jsonDir, engine.soundFonts.banks, engine.samples.cache, &failure);
}

// One thread renders blocks back to back, timing how long each waits for the mutex (as the
// audio callback would), while this thread loads 40 uncached samples. Argument 1 loads them
// through ZONE commands; argument 0 is the reference of decoding under the mutex, as a
// handler that holds the lock across the decode does; argument 2 loads nothing and sends a
// brief locking command every 25 ms instead: the machine's own noise; argument 3 sends
// attackLines() to a manifest folder of 1000 voices instead of loading. Without real-time
// priority (realtime_priority 0), a thread preempted on a loaded machine while it holds or
// waits for the mutex adds a scheduler time slice to one wait: waits_over_500us counts how
// often that happened. max_block_us is the longest block rendered (pattern steps, voice
// starts and mixing).
void BM_LockWaitWhileLoading(benchmark::State& state) {
    const int64_t mode = state.range(0);
    const TempDir& dir = mode == 3 ? attackFixture() : loadingFixture();
    const std::vector<std::string> texts = sampleTexts();
    const std::vector<std::string> attacks = mode == 3 ? attackLines() : std::vector<std::string>{};
    std::vector<double> waitsUs;
    waitsUs.reserve(1 << 20);
    double maxBlockUs = 0.0;  // the longest block rendered, mutex included

    for (auto _ : state) {
        SamplerEngine engine(dir.path());
        dispatchCommandLine(engine, "SET_SF2_DIR|" + dir.file("SoundFonts"));
        std::atomic<bool> loading{true};
        bool realtime = false;
        std::thread audio([&] {
            DenormalGuard guard;
            // FIFO scheduling at the lowest real-time priority, as the audio device's thread
            // asks for it: then a command thread holding the mutex inherits that priority
            // while this thread waits, and the wait is the time the mutex is held.
            sched_param priority{};
            priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
            realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
            std::vector<float> out(2 * kBlock);
            while (loading.load(std::memory_order_relaxed) && waitsUs.size() < waitsUs.capacity()) {
                const auto t0 = Clock::now();
                if (realtime) {
                    engine.engineMutex.lock();  // as renderAudioBlock takes it
                } else {
                    // Without real-time priority a blocked thread's wake-up on a busy machine
                    // would be measured too: spinning measures how long others hold the mutex.
                    while (!engine.engineMutex.try_lock()) {
                    }
                }
                const auto t1 = Clock::now();
                engine.engineMutex.unlock();
                waitsUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                engine.renderAudioBlock(out.data(), kBlock);
                maxBlockUs = std::max(
                    maxBlockUs, std::chrono::duration<double, std::micro>(Clock::now() - t1).count());
                // A device thread sleeps between periods. One that never sleeps at real-time
                // priority uses up the kernel's real-time budget (95 % of each second) and is
                // then stopped for the rest of the second: 50 ms that would count as a wait.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        for (const std::string& line : attacks) dispatchCommandLine(engine, line);
        for (const std::string& text : texts) {
            if (mode == 3) {
                break;
            } else if (mode == 1) {
                dispatchCommandLine(engine, "ZONE|3|" + text + "|1|0|0|0|0|0.05|0.05|0.2|0|0");
            } else if (mode == 2) {
                dispatchCommandLine(engine, "CH_MIX|3|0.5|0");
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            } else {
                benchmark::DoNotOptimize(loadHoldingTheMutex(engine, text));
            }
        }
        loading = false;
        audio.join();
        state.counters["realtime_priority"] = realtime ? 1 : 0;
        if (mode < 2 && engine.samples.cache.size() != texts.size())
            state.SkipWithError("a sample did not load");
    }
    std::sort(waitsUs.begin(), waitsUs.end());
    if (!waitsUs.empty()) {
        state.counters["max_wait_us"] = waitsUs.back();
        state.counters["max_block_us"] = maxBlockUs;
        state.counters["p99_wait_us"] = waitsUs[waitsUs.size() * 99 / 100];
        state.counters["p999_wait_us"] = waitsUs[waitsUs.size() * 999 / 1000];
        state.counters["blocks"] = static_cast<double>(waitsUs.size());
        state.counters["waits_over_500us"] = static_cast<double>(
            waitsUs.end() - std::upper_bound(waitsUs.begin(), waitsUs.end(), 500.0));
    }
}
BENCHMARK(BM_LockWaitWhileLoading)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(3)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr const char* kLargeSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

size_t heapBytesInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Scanning a folder that holds one large General MIDI SoundFont: headers and preset zones
// only. Reports the heap the scanned engine holds beyond an empty one.
void BM_ScanLargeSoundFont(benchmark::State& state) {
    if (!std::filesystem::exists(kLargeSoundFont)) {
        state.SkipWithError("FluidR3_GM.sf2 is not installed");
        return;
    }
    TempDir dir;
    std::filesystem::create_symlink(kLargeSoundFont, dir.file("FluidR3_GM.sf2"));
    double addedBytes = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<SamplerEngine>("");
        const size_t before = heapBytesInUse();
        state.ResumeTiming();
        engine->scanSf2Folder(dir.path());
        state.PauseTiming();
        addedBytes = static_cast<double>(heapBytesInUse()) - static_cast<double>(before);
        if (engine->soundFonts.banks.size() != 1) state.SkipWithError("the SoundFont was not accepted");
        engine.reset();
        state.ResumeTiming();
    }
    state.counters["added_mb"] = addedBytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_ScanLargeSoundFont)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
