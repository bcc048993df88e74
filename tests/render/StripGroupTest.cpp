// The renderer runs its sixteen strips together, grouping strips that share their filter
// stages and pairing echoes. Whatever the mix of settings and silences (strips whose
// filters ring out after a sound and then come to rest among them), the result must be the
// same bits as running each strip alone, in channel order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/ChannelStrip.h"

using namespace veldrun;

namespace {

constexpr int kStrips = 16;
constexpr int kBlock = 128;

struct Lcg {
    unsigned x;
    unsigned next() { return x = x * 1664525u + 1013904223u; }
    float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }  // 0..1
    bool chance(int percent) { return static_cast<int>(next() >> 8) % 100 < percent; }
};

// Settings drawn so that the strips fall into every filter group size (one to four and
// more with the same stages), with and without chorus and echo, some bypassed.
void drawSettings(ChannelDspState& s, Lcg& g) {
    s.highpassHz = g.chance(50) ? 20.0f + 400.0f * g.unit() : 20.0f;
    s.lowpassHz = g.chance(50) ? 300.0f + 9000.0f * g.unit() : 16000.0f;
    s.lowpassQ = 0.5f + 8.0f * g.unit();
    s.eqLowGain = 0.5f + g.unit();
    s.eqMidGain = 0.5f + g.unit();
    s.eqHighGain = 0.5f + g.unit();
    s.compEnabled = g.chance(50);
    s.compThreshold = 0.05f + 0.5f * g.unit();
    s.compRatio = 1.0f + 8.0f * g.unit();
    s.fxType = g.chance(40) ? 1 + static_cast<int>(g.next() % 4) : 0;
    s.drive = g.unit();
    s.chorusDepth = g.chance(30) ? g.unit() : 0.0f;
    s.delayMix = g.chance(30) ? g.unit() : 0.0f;
    s.delayFeedback = 0.8f * g.unit();
    s.delaySamples = 100 + static_cast<int>(g.next() % 20000);
    s.fxMix = g.chance(20) ? g.unit() : 1.0f;
    s.bypass = g.chance(10);
    s.volume = 2.0f * g.unit();
    s.pan = 2.0f * g.unit() - 1.0f;
    s.reverbSend = 1.6f * g.unit();
}

// A block of one bus: silent, partly silent, or sounding throughout. With sparse, each bus
// is also silent for long stretches, long enough for its filters to come to rest.
void drawBus(float* l, float* r, Lcg& g, int block, int strip, bool sparse) {
    int kind = static_cast<int>(g.next() % 4);
    if (sparse && (block / 24 + strip) % 3 != 0) kind = 0;
    for (int i = 0; i < kBlock; ++i) {
        const double t = (block * kBlock + i) / 44100.0;
        const float v = static_cast<float>(0.6 * std::sin(2 * M_PI * (110.0 + 37.0 * strip) * t)) +
                        0.2f * (g.unit() - 0.5f);
        const bool silent = kind == 0 || (kind == 1 && i % 3 == 0) || (kind == 2 && i >= 64);
        l[i] = silent ? 0.0f : v;
        r[i] = silent ? 0.0f : (strip % 3 == 0 ? v : 0.5f * v);
    }
}

// The settings drawSettings draws, leaving the running state as it is.
void copySettings(const ChannelDspState& s, ChannelDspState& a) {
    a.highpassHz = s.highpassHz, a.lowpassHz = s.lowpassHz, a.lowpassQ = s.lowpassQ;
    a.eqLowGain = s.eqLowGain, a.eqMidGain = s.eqMidGain, a.eqHighGain = s.eqHighGain;
    a.compEnabled = s.compEnabled, a.compThreshold = s.compThreshold, a.compRatio = s.compRatio;
    a.fxType = s.fxType, a.drive = s.drive, a.chorusDepth = s.chorusDepth;
    a.delayMix = s.delayMix, a.delayFeedback = s.delayFeedback, a.delaySamples = s.delaySamples;
    a.fxMix = s.fxMix, a.bypass = s.bypass, a.volume = s.volume, a.pan = s.pan;
    a.reverbSend = s.reverbSend;
}

TEST(StripGroupTest, GroupedStripsGiveTheSameBitsAsStripsRunAlone) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(seed);
        const bool sparse = seed >= 7;
        Lcg g{seed};
        std::vector<ChannelDspState> grouped(kStrips), alone(kStrips);
        for (int c = 0; c < kStrips; ++c) drawSettings(grouped[c], g);
        if (seed == 1) {  // every strip the same: groups of four throughout
            for (int c = 1; c < kStrips; ++c) grouped[c] = grouped[0];
        }
        alone = grouped;

        float busL[kStrips][kBlock], busR[kStrips][kBlock];
        for (int block = 0; block < 150; ++block) {
            if (block % 20 == 19) {  // settings change while tails run
                for (int c = 0; c < kStrips; c += 3) {
                    drawSettings(grouped[c], g);
                    copySettings(grouped[c], alone[c]);
                }
            }
            for (int c = 0; c < kStrips; ++c) drawBus(busL[c], busR[c], g, block, c, sparse);

            float mixL[2][kBlock] = {}, mixR[2][kBlock] = {}, sendL[2][kBlock] = {},
                  sendR[2][kBlock] = {};
            for (int c = 0; c < kStrips; ++c)
                processChannelStrip(alone[c], busL[c], busR[c], kBlock, 44100.0, mixL[0], mixR[0],
                                    sendL[0], sendR[0]);
            ChannelDspState* strips[kStrips];
            float* inL[kStrips];
            float* inR[kStrips];
            for (int c = 0; c < kStrips; ++c) {
                strips[c] = &grouped[c];
                inL[c] = busL[c];
                inR[c] = busR[c];
            }
            processChannelStrips(strips, inL, inR, kStrips, kBlock, 44100.0, mixL[1], mixR[1],
                                 sendL[1], sendR[1]);
            ASSERT_EQ(0, std::memcmp(mixL[0], mixL[1], sizeof mixL[0])) << "block " << block;
            ASSERT_EQ(0, std::memcmp(mixR[0], mixR[1], sizeof mixR[0])) << "block " << block;
            ASSERT_EQ(0, std::memcmp(sendL[0], sendL[1], sizeof sendL[0])) << "block " << block;
            ASSERT_EQ(0, std::memcmp(sendR[0], sendR[1], sizeof sendR[0])) << "block " << block;
        }
    }
}

}  // namespace
