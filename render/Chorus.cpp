/*
 * Derives a block's chorus constants from depth, mix and rate, and seeds the oscillators from the
 * strip's stored phases, leaving the frame loop to rotate them.
 */
#include "render/Chorus.h"

#include <algorithm>
#include <cmath>

namespace veldrun {

ChorusBlock makeChorusBlock(float depth, float m, double sampleRate) {
    const double d = std::clamp(depth, 0.0f, 1.0f);  // depths up to 1.2 are stored
    ChorusBlock c;
    c.sampleRate = sampleRate;
    c.incA = (0.95 + 0.9 * d) / sampleRate;                    // 0.95 .. 1.85 Hz
    c.incB = (2.2 + 3.4 * std::pow(d, 1.25)) / sampleRate;     // 2.2 .. 5.6 Hz
    c.sweepA = 0.0016 + 0.0032 * d;
    c.sweepB = 0.0004 + 0.0036 * std::pow(d, 1.4);
    const float amount = static_cast<float>(d) * m;
    // At amount 1 dry is 0.55 and wet 1.15; the 0.2 floor acts once amount passes about 1.78,
    // which takes m above that.
    c.dryGain = std::max(1.0f - 0.45f * amount, 0.2f);
    c.wetGain = 1.15f * amount;
    c.centreSin = std::sin(chorus::kCentrePhase);
    c.centreCos = std::cos(chorus::kCentrePhase);
    c.rightSin = std::sin(chorus::kRightPhase);
    c.rightCos = std::cos(chorus::kRightPhase);
    // Must use the same increments that advance the stored phases, or the sweep would jump when
    // the next block reseeds from them.
    c.stepSinA = std::sin(kTwoPi * c.incA);
    c.stepCosA = std::cos(kTwoPi * c.incA);
    c.stepSinB = std::sin(kTwoPi * c.incB);
    c.stepCosB = std::cos(kTwoPi * c.incB);
    return c;
}

ChorusOscillators startChorusOscillators(const ChannelDspState& s) {
    // Phases count cycles: 0.25 gives sin 1, cos 0.
    const double a = kTwoPi * s.chorusPhaseA;
    const double b = kTwoPi * s.chorusPhaseB;
    return {std::sin(a), std::cos(a), std::sin(b), std::cos(b)};
}

}  // namespace veldrun
