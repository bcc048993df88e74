// Stored output snapshots of each audio stage on its own: channel strip, chorus, echo,
// reverb and master bus. The whole-engine checksum says that the sound changed; these say
// in which stage.
//
// Updating a snapshot: a stored hash may change only together with an intended change of
// that stage's processing (never to make a refactoring pass: a refactoring keeps every
// output bit). Listen to or inspect the new output, then replace the stage's value in
// kStages with the hash printed by the failure message, and say in the commit which stage
// changed and why. The hashes were taken from a Release build (as test.sh builds); a Debug
// build gave the same bits, as nothing on these paths is built with reassociating or
// contracting floating-point options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/ChannelStrip.h"
#include "render/MasterBus.h"
#include "render/StereoFreeverb.h"

using namespace veldrun;

namespace {

constexpr double kRate = 44100.0;
constexpr int kFrames = 6000;  // not a multiple of the block: the last block is short
constexpr int kBlock = 256;
constexpr int kNoiseEnd = 1200;   // frames 0..1199: noise burst with a sine under it
constexpr int kSineEnd = 2600;    // then the sine alone; after it silence, so tails and
                                  // the silent-input (rest) paths run

// One side of the test input: a fixed-seed LCG noise burst over a sine, the sine alone,
// then silence. The sides differ in seed and pitch so stereo paths see different signals.
std::vector<float> stageInput(std::uint32_t seed, double hz) {
    std::vector<float> v(kFrames, 0.0f);
    std::uint32_t x = seed;
    for (int i = 0; i < kSineEnd; ++i) {
        double y = 0.45 * std::sin(6.283185307179586 * hz * i / kRate);
        if (i < kNoiseEnd) {
            x = x * 1664525u + 1013904223u;
            y += (static_cast<double>(x >> 8) / 16777216.0 - 0.5) * 0.9;
        }
        v[i] = static_cast<float>(y);
    }
    return v;
}

struct StereoInput {
    std::vector<float> left = stageInput(12345u, 220.0);
    std::vector<float> right = stageInput(67890u, 331.0);
};

// Runs a strip in engine-sized blocks into zeroed mix and send buffers; returns mix left,
// mix right, send left and send right one after another.
std::vector<float> runStrip(ChannelDspState& s, const StereoInput& in) {
    std::vector<float> mixL(kFrames), mixR(kFrames), sendL(kFrames), sendR(kFrames);
    for (int at = 0; at < kFrames; at += kBlock) {
        const int n = std::min(kBlock, kFrames - at);
        processChannelStrip(s, in.left.data() + at, in.right.data() + at, n, kRate,
                            mixL.data() + at, mixR.data() + at, sendL.data() + at,
                            sendR.data() + at);
    }
    std::vector<float> out = mixL;
    for (const auto* part : {&mixR, &sendL, &sendR}) out.insert(out.end(), part->begin(), part->end());
    return out;
}

// Filters, EQ, compressor and warm-tube drive on; chorus and echo off.
std::vector<float> channelStrip(const StereoInput& in) {
    ChannelDspState s;
    s.volume = 0.9f;
    s.pan = -0.3f;
    s.highpassHz = 180.0f;
    s.lowpassHz = 5000.0f;
    s.lowpassQ = 2.5f;
    s.eqLowGain = 1.4f;
    s.eqMidGain = 0.8f;
    s.eqHighGain = 1.25f;
    s.compEnabled = true;
    s.compThreshold = 0.2f;
    s.compRatio = 4.0f;
    s.drive = 0.6f;
    s.fxType = 2;
    s.fxMix = 0.8f;
    s.reverbSend = 0.5f;
    return runStrip(s, in);
}

// Chorus alone: everything else of the strip at its neutral defaults.
std::vector<float> chorus(const StereoInput& in) {
    ChannelDspState s;
    s.chorusDepth = 0.7f;
    s.fxMix = 0.9f;
    s.reverbSend = 0.3f;
    return runStrip(s, in);
}

// Echo alone, with a short time still gliding from a longer one and strong feedback, so
// several repeats and the cross-feed fall inside the run.
std::vector<float> echo(const StereoInput& in) {
    ChannelDspState s;
    s.delayMix = 0.6f;
    s.delayFeedback = 0.7f;
    s.delaySamples = 700;
    s.delaySmoothed = 900.0f;
    return runStrip(s, in);
}

// The reverb replaces its input by the wet output; returns left then right.
std::vector<float> reverb(const StereoInput& in) {
    StereoFreeverb r;
    r.setSampleRate(kRate);
    r.roomSize = 0.9f;
    r.damping = 0.5f;
    r.wet = 0.5f;
    r.width = 0.8f;
    r.updateCoeffs();
    std::vector<float> l = in.left, rt = in.right;
    for (int at = 0; at < kFrames; at += kBlock)
        r.processStereo(l.data() + at, rt.data() + at, std::min(kBlock, kFrames - at));
    l.insert(l.end(), rt.begin(), rt.end());
    return l;
}

// Every part of the master section on, driven hard enough that the limiter bends; returns
// the interleaved output.
std::vector<float> masterBus(const StereoInput& in) {
    MasterDspState st;
    MasterSettings cfg;
    cfg.eqLowGain = 1.4f;
    cfg.eqMidGain = 0.85f;
    cfg.eqHighGain = 1.3f;
    cfg.compThreshold = 0.15f;
    cfg.compRatio = 3.0f;
    cfg.makeupGain = 1.3f;
    cfg.width = 1.3f;
    cfg.boost = 1.2f;
    cfg.masterGain = 1.1f;
    std::vector<float> out(2 * kFrames);
    for (int at = 0; at < kFrames; at += kBlock)
        processMasterBus(st, cfg, in.left.data() + at, in.right.data() + at,
                         std::min(kBlock, kFrames - at), out.data() + 2 * at);
    return out;
}

// 64-bit FNV-1a over the bytes of every float, in order.
std::uint64_t fnv1a(const std::vector<float>& v) {
    std::uint64_t hash = 1469598103934665603ull;
    for (float value : v) {
        unsigned char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
    }
    return hash;
}

struct Stage {
    const char* name;
    std::vector<float> (*run)(const StereoInput&);
    std::uint64_t expected;
};

// See the top of the file before changing any of these.
const Stage kStages[] = {
    {"channel strip", channelStrip, 0x24724b8249aa53a5ull},
    {"chorus", chorus, 0x0d5a11d896f71e89ull},
    {"echo", echo, 0x9be8e2006383a6bdull},
    {"reverb", reverb, 0x6f692f1a12692e40ull},
    {"master bus", masterBus, 0x204fa80ab69821c5ull},
};

}  // namespace

TEST(StageSnapshot, EachStageRendersItsStoredOutput) {
    const StereoInput in;
    for (const Stage& stage : kStages) {
        const std::vector<float> out = stage.run(in);
        // A second run from fresh state: the same bits, or some state is left uninitialised
        // or shared between runs.
        ASSERT_EQ(out, stage.run(in)) << stage.name << ": two runs differ";
        double peak = 0.0, sumSquares = 0.0;
        for (float v : out) {
            peak = std::max(peak, std::fabs(static_cast<double>(v)));
            sumSquares += static_cast<double>(v) * v;
        }
        const double rms = std::sqrt(sumSquares / static_cast<double>(out.size()));
        EXPECT_GT(peak, 0.0) << stage.name << " is silent";
        const std::uint64_t hash = fnv1a(out);
        char printed[32];
        std::snprintf(printed, sizeof printed, "0x%016llxull", static_cast<unsigned long long>(hash));
        EXPECT_EQ(hash, stage.expected) << "stage \"" << stage.name << "\" changed: new hash "
                                        << printed << ", peak " << peak << ", RMS " << rms;
    }
}
