#pragma once
// Stereo echo on the strip's 132300-sample rings: a gliding delay time, linear
// interpolation, a gentle low-pass and a cross-feed in the feedback path.
#include <cmath>
#include <cstddef>

#include "render/ChannelDspState.h"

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

// One frame of the echo on (l, r). feedback = delayFeedback, wetGain = delayMix * m.
inline void processEchoFrame(ChannelDspState& s, float feedback, float wetGain, float& l,
                             float& r) {
    using namespace echo;
    s.delaySmoothed += (static_cast<float>(s.delaySamples) - s.delaySmoothed) * kGlide;
    float D = s.delaySmoothed;
    if (!(D >= kMinDelay)) D = kMinDelay;  // NaN would read as the minimum too
    if (D > kMaxDelay) D = kMaxDelay;

    // D in 100..N-4 puts p in [w + 4, w + N - 100]: one subtraction wraps k into the ring.
    const std::size_t w = s.delayWriteIndex;
    const double p = static_cast<double>(w + kRing) - static_cast<double>(D);
    std::size_t k = static_cast<std::size_t>(p);
    const float t = static_cast<float>(p - static_cast<double>(k));
    if (k >= kRing) k -= kRing;
    const std::size_t k1 = k + 1 == kRing ? 0 : k + 1;

    float* ringL = s.delayBufferLeft.data();
    float* ringR = s.delayBufferRight.data();
    const float tapL = (1.0f - t) * ringL[k] + t * ringL[k1];
    const float tapR = (1.0f - t) * ringR[k] + t * ringR[k1];

    s.delayToneState[0] += (tapL - s.delayToneState[0]) * kToneCoeff;
    s.delayToneState[1] += (tapR - s.delayToneState[1]) * kToneCoeff;
    const float fbL = kSelfFeed * s.delayToneState[0] + kCrossFeed * s.delayToneState[1];
    const float fbR = kSelfFeed * s.delayToneState[1] + kCrossFeed * s.delayToneState[0];

    ringL[w] = flushTiny(l + feedback * fbL);
    ringR[w] = flushTiny(r + feedback * fbR);
    s.delayWriteIndex = w + 1 == kRing ? 0 : w + 1;

    // The return is the unfiltered tap.
    l += tapL * wetGain;
    r += tapR * wetGain;
}
