// Cost of the mixing stages per 512-frame block at 44 100 Hz (11.6 ms of audio): the
// sixteen channel strips with every stage on, the reverb and the master bus.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/ChannelStrip.h"
#include "render/DenormalGuard.h"
#include "render/MasterBus.h"
#include "render/StereoFreeverb.h"
#include "bench/StripSettings.h"

using namespace veldrun;

namespace {

constexpr int kBlock = 512;

// A sine of amplitude 0.3 that advances w radians per frame: at 44 100 Hz, 0.031 is about 218 Hz
// and 0.017 about 119 Hz. The different rates give the left and right channels unlike content.
std::vector<float> busSignal(double w) {
    std::vector<float> v(kBlock);
    for (int i = 0; i < kBlock; ++i) v[i] = static_cast<float>(0.3 * std::sin(w * i));
    return v;
}

ChannelDspState everyStageOn() {
    ChannelDspState s;
    everyStripStageOn(s);
    return s;
}

void BM_SixteenStripsAllStagesOn(benchmark::State& state) {
    DenormalGuard guard;
    // Sixteen copies of one prepared state. They live outside the timed loop, so whatever a block
    // leaves in them carries over to the next, as in continuous playback.
    std::vector<ChannelDspState> strips(16, everyStageOn());
    const auto l = busSignal(0.031), r = busSignal(0.017);
    // The renderer's path: all sixteen strips at once, over buses they work in.
    std::vector<std::vector<float>> busL(16), busR(16);
    ChannelDspState* stripList[16];
    float* inL[16];
    float* inR[16];
    for (int c = 0; c < 16; ++c) {
        // These pointers stay valid only while the strips and bus vectors are not resized, so each
        // bus gets its full length before its address is taken.
        stripList[c] = &strips[c];
        busL[c].resize(kBlock);
        busR[c].resize(kBlock);
        inL[c] = busL[c].data();
        inR[c] = busR[c].data();
    }
    std::vector<float> mixL(kBlock), mixR(kBlock), sendL(kBlock), sendR(kBlock);
    for (auto _ : state) {
        // The strips work in the buses, so the input is restored before each block; otherwise an
        // iteration would process the previous one's output. The copying is part of the measured
        // time.
        for (int c = 0; c < 16; ++c) {
            std::copy(l.begin(), l.end(), busL[c].begin());
            std::copy(r.begin(), r.end(), busR[c].begin());
        }
        processChannelStrips(stripList, inL, inR, 16, kBlock, 44100.0, mixL.data(), mixR.data(),
                             sendL.data(), sendR.data());
        benchmark::DoNotOptimize(mixL.data());
    }
    // Counts frames per strip, 8192 for each iteration, so the item rate compares directly with
    // the one-strip benchmarks. Sixteen strips keep up with real time at 705 600 items per second.
    state.SetItemsProcessed(state.iterations() * kBlock * 16);
}
BENCHMARK(BM_SixteenStripsAllStagesOn);

// Shared by the one-strip benchmarks, which differ only in the state they pass in. The input is
// const and cannot be altered by the call, so no copy is needed inside the loop.
void runOneStrip(benchmark::State& state, ChannelDspState& s) {
    const auto l = busSignal(0.031), r = busSignal(0.017);
    std::vector<float> mixL(kBlock), mixR(kBlock), sendL(kBlock), sendR(kBlock);
    for (auto _ : state) {
        processChannelStrip(s, l.data(), r.data(), kBlock, 44100.0, mixL.data(), mixR.data(),
                            sendL.data(), sendR.data());
        benchmark::DoNotOptimize(mixL.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// One strip with a single stage on, to see what each stage costs: 0 high-pass, low-pass and
// EQ; 1 the compressor; 2 warm-tube drive; 3 chorus; 4 echo.
void BM_OneStripStage(benchmark::State& state) {
    DenormalGuard guard;
    // Source of the values for the chosen stage, so each stage runs with the same settings as in
    // the sixteen-strip benchmark. Fields not copied below keep their defaults.
    const ChannelDspState all = everyStageOn();
    ChannelDspState s;
    switch (state.range(0)) {
        case 0:
            s.highpassHz = all.highpassHz;
            s.lowpassHz = all.lowpassHz;
            s.lowpassQ = all.lowpassQ;
            s.eqLowGain = all.eqLowGain;
            s.eqMidGain = all.eqMidGain;
            s.eqHighGain = all.eqHighGain;
            break;
        case 1:
            s.compEnabled = true;
            s.compThreshold = all.compThreshold;
            break;
        case 2:
            s.fxType = all.fxType;
            s.drive = all.drive;
            break;
        case 3: s.chorusDepth = all.chorusDepth; break;
        default:
            s.delayMix = all.delayMix;
            s.delayFeedback = all.delayFeedback;
            break;
    }
    runOneStrip(state, s);
}
// The range includes both ends, so 4 also runs and reaches the default branch.
BENCHMARK(BM_OneStripStage)->DenseRange(0, 4);

// The baseline for the stage benchmarks: the time a stage adds is its result minus this one.
void BM_OneStripDefaults(benchmark::State& state) {
    DenormalGuard guard;
    ChannelDspState s;
    runOneStrip(state, s);
}
BENCHMARK(BM_OneStripDefaults);

void BM_Reverb(benchmark::State& state) {
    DenormalGuard guard;
    StereoFreeverb reverb;
    reverb.setSampleRate(44100.0);
    const auto l0 = busSignal(0.031), r0 = busSignal(0.017);
    std::vector<float> l(kBlock), r(kBlock);
    for (auto _ : state) {
        // The reverb overwrites its buffers, so each block starts again from the untouched signal.
        // The sizes match, so the assignment copies without allocating.
        l = l0;
        r = r0;
        reverb.processStereo(l.data(), r.data(), kBlock);
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Reverb);

void BM_MasterBusDefaults(benchmark::State& state) {
    DenormalGuard guard;
    MasterDspState st;
    MasterSettings cfg;
    const auto l = busSignal(0.031), r = busSignal(0.017);
    // Two floats per frame, 1024 in all, since both channels go to one output buffer.
    std::vector<float> out(2 * kBlock);
    for (auto _ : state) {
        processMasterBus(st, cfg, l.data(), r.data(), kBlock, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_MasterBusDefaults);

}  // namespace
