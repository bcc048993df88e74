#pragma once
// Stereo echo on the strip's 132300-sample rings: a gliding delay time, linear
// interpolation, a gentle low-pass and a cross-feed in the feedback path.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "render/ChannelDspState.h"

namespace veldrun {

namespace echo {

constexpr std::size_t kRing = veldrun::kEchoRingFrames;
constexpr float kGlide = 0.002f;        // delay time smoothing per processed frame
constexpr float kMinDelay = 100.0f;     // samples
// Longest usable delay: keeps both interpolation points behind the write slot.
constexpr float kMaxDelay = static_cast<float>(kRing - 4);
constexpr float kToneCoeff = 0.45f;     // feedback low-pass
constexpr float kSelfFeed = 0.75f;      // share of a side's own tap in its feedback
constexpr float kCrossFeed = 0.25f;     // share of the other side's tap
// Stored values below this become exact zeros, so a decayed tail ends in silence.
constexpr float kFlush = 1e-7f;

inline float flushTiny(float v) { return std::fabs(v) < kFlush ? 0.0f : v; }

}  // namespace echo

// The echo's running state, held in locals while a block runs: load, step once per frame,
// store. feedback = delayFeedback, wetGain = delayMix * m.
struct EchoRun {
    float* ringL;
    float* ringR;
    std::size_t w;
    float target;  // delaySamples
    float smoothed;
    float toneL, toneR;
    float feedback;
    float wetGain;

    EchoRun(ChannelDspState& s, float feedbackGain, float wet)
        : ringL(s.delayBufferLeft.data()),
          ringR(s.delayBufferRight.data()),
          w(s.delayWriteIndex),
          target(static_cast<float>(s.delaySamples)),
          smoothed(s.delaySmoothed),
          toneL(s.delayToneState[0]),
          toneR(s.delayToneState[1]),
          feedback(feedbackGain),
          wetGain(wet) {}

    void store(ChannelDspState& s) const {
        s.delayWriteIndex = w;
        s.delaySmoothed = smoothed;
        s.delayToneState[0] = toneL;
        s.delayToneState[1] = toneR;
    }

    [[gnu::always_inline]] void step(float& l, float& r) {
        using namespace echo;
        smoothed += (target - smoothed) * kGlide;
        float D = smoothed;
        if (!(D >= kMinDelay)) D = kMinDelay;  // NaN would read as the minimum too
        if (D > kMaxDelay) D = kMaxDelay;

        // D in 100..N-4 puts p in [w + 4, w + N - 100]: one subtraction wraps k into the ring.
        // Conversions through signed integers, each one instruction (values below 2^53).
        const double p =
            static_cast<double>(static_cast<std::int64_t>(w + kRing)) - static_cast<double>(D);
        const std::int64_t k64 = static_cast<std::int64_t>(p);  // p > 0
        const float t = static_cast<float>(p - static_cast<double>(k64));
        std::size_t k = static_cast<std::size_t>(k64);
        if (k >= kRing) k -= kRing;
        const std::size_t k1 = k + 1 == kRing ? 0 : k + 1;

        const float tapL = (1.0f - t) * ringL[k] + t * ringL[k1];
        const float tapR = (1.0f - t) * ringR[k] + t * ringR[k1];

        toneL += (tapL - toneL) * kToneCoeff;
        toneR += (tapR - toneR) * kToneCoeff;
        const float fbL = kSelfFeed * toneL + kCrossFeed * toneR;
        const float fbR = kSelfFeed * toneR + kCrossFeed * toneL;

        ringL[w] = flushTiny(l + feedback * fbL);
        ringR[w] = flushTiny(r + feedback * fbR);
        w = w + 1 == kRing ? 0 : w + 1;

        // The return is the unfiltered tap.
        l += tapL * wetGain;
        r += tapR * wetGain;
    }
};

}  // namespace veldrun
