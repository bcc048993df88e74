// Whole-block rendering cost: a full voice pool through every stage, and an idle engine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/SamplerEngine.h"
#include "render/DenormalGuard.h"
#include "bench/StripSettings.h"

using namespace veldrun;

namespace {

constexpr int kBlock = 128;
constexpr double kBlockSec = kBlock / 44100.0;  // the real-time budget of one block

// Two seconds of a harmonic tone with a loop over its second half.
SampleRef loopTone() {
    auto s = std::make_shared<DecodedSampleBuffer>();
    s->frames = 88200;
    s->channels = 1;
    s->sampleRate = 44100.0;
    s->left.resize(s->frames);
    for (int i = 0; i < s->frames; ++i) {
        const double t = i / 44100.0;
        s->left[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220.0 * t) +
                                        0.1 * std::sin(2 * M_PI * 660.0 * t));
    }
    s->right = s->left;
    return s;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// CPU seconds per block, divided by the block's real-time length: the share of one core
// rendering takes. cpuSeconds is the CPU time of the timed loop.
void reportRealtimeFraction(benchmark::State& state, double cpuSeconds) {
    if (state.iterations() == 0) return;
    state.counters["realtime_fraction"] =
        cpuSeconds / static_cast<double>(state.iterations()) / kBlockSec;
}

// 128 looping voices over 16 channels; with effects, every strip stage is on as well.
void renderLoaded(benchmark::State& state, bool effects) {
    SamplerEngine engine("");
    {
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        if (effects) {
            for (int c = 1; c <= 16; ++c) everyStripStageOn(engine.render.channelStrips[c]);
        }
        SampleRef tone = loopTone();
        for (int v = 0; v < 128; ++v) {
            const int channel = 1 + v % 16;
            VoiceStart start;
            start.channel = channel;
            start.pitchRatio = 1.0 + 0.01 * (v / 16);
            start.loopStart = 44100;
            start.loopEnd = 88200;
            start.durationSec = 3600.0;
            start.gain = 0.05f;
            start.pan = (v % 5 - 2) * 0.3f;
            engine.startVoiceUnlocked(tone, start);
        }
    }
    std::vector<float> out(2 * kBlock);
    DenormalGuard guard;
    for (int i = 0; i < 200; ++i) engine.renderAudioBlock(out.data(), kBlock);  // past the attacks
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) {
        engine.renderAudioBlock(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    const double cpu = processCpuSeconds() - cpu0;
    int active = 0;
    for (const auto& v : engine.render.voices) active += v.active ? 1 : 0;
    if (active != 128) state.SkipWithError("voices ended during the run");
    reportRealtimeFraction(state, cpu);
}

void BM_RenderFullLoad(benchmark::State& state) { renderLoaded(state, true); }
BENCHMARK(BM_RenderFullLoad);

// The same voices through default strips: the cost of the voices themselves, mostly.
void BM_RenderVoicesPlainStrips(benchmark::State& state) { renderLoaded(state, false); }
BENCHMARK(BM_RenderVoicesPlainStrips);

// 128 SoundFont voices through default strips, each with everything of the model moving:
// a resonant filter swept by the modulation envelope and the modulation LFO, the volume
// envelope in its decay, the modulation LFO on pitch and volume, the vibrato LFO on pitch.
void BM_RenderSoundFontVoices(benchmark::State& state) {
    SamplerEngine engine("");
    {
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        SampleRef tone = loopTone();
        for (int v = 0; v < 128; ++v) {
            VoiceStart start;
            // Channels 3..16: a repeated key on the live parts (1 and 2) would fade its twin.
            start.channel = 3 + v % 14;
            start.pitchRatio = 1.0 + 0.01 * (v / 16);
            start.wideStepRange = true;
            start.loopStart = 44100;
            start.loopEnd = 88200;
            start.durationSec = 3600.0;
            start.gain = 0.05f;
            start.note = 48 + v % 24;
            start.velocity = 40 + v % 80;
            start.soundFontModel = true;
            SoundFontParams& p = start.soundFont;
            p.generators = soundFontDefaultGenerators();
            p.generators[sfgen::kSampleModes] = 1;
            p.generators[sfgen::kPan] = static_cast<int16_t>((v % 5 - 2) * 150);
            p.generators[sfgen::kInitialFilterFc] = 7000;
            p.generators[sfgen::kInitialFilterQ] = 60;
            p.generators[sfgen::kModEnvToFilterFc] = 3000;
            p.generators[sfgen::kModLfoToFilterFc] = 600;
            p.generators[sfgen::kModLfoToPitch] = 20;
            p.generators[sfgen::kModLfoToVolume] = 30;
            p.generators[sfgen::kVibLfoToPitch] = 30;
            p.generators[sfgen::kFreqModLfo] = -500;
            p.generators[sfgen::kFreqVibLfo] = 0;
            p.generators[sfgen::kAttackModEnv] = -2000;
            p.generators[sfgen::kDecayModEnv] = 2400;  // 4 s: still moving when timed
            p.generators[sfgen::kSustainModEnv] = 800;
            p.generators[sfgen::kDecayVolEnv] = 2400;
            p.generators[sfgen::kSustainVolEnv] = 300;
            engine.startVoiceUnlocked(tone, start);
        }
    }
    std::vector<float> out(2 * kBlock);
    DenormalGuard guard;
    for (int i = 0; i < 200; ++i) engine.renderAudioBlock(out.data(), kBlock);  // past the attacks
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) {
        engine.renderAudioBlock(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    const double cpu = processCpuSeconds() - cpu0;
    int active = 0;
    for (const auto& v : engine.render.voices) active += v.active ? 1 : 0;
    if (active != 128) state.SkipWithError("voices ended during the run");
    reportRealtimeFraction(state, cpu);
}
BENCHMARK(BM_RenderSoundFontVoices);

void BM_RenderSilence(benchmark::State& state) {
    SamplerEngine engine("");
    std::vector<float> out(2 * kBlock);
    DenormalGuard guard;
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) {
        engine.renderAudioBlock(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    reportRealtimeFraction(state, processCpuSeconds() - cpu0);
}
BENCHMARK(BM_RenderSilence);

}  // namespace
