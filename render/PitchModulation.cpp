#include "base/MathConstants.h"
#include "render/PitchModulation.h"

#include <cmath>

namespace veldrun {

namespace {

// Smoothing coefficients apply once per block, so the glide speed follows the block length.
constexpr double kBendSmoothing = 0.35;
constexpr double kWheelSmoothing = 0.25;
constexpr double kVibratoThreshold = 0.002;  // wheel level below which the vibrato rests
constexpr double kVibratoHz = 5.5;
constexpr double kVibratoDepthSemis = 0.38;  // at full modulation

}  // namespace

double advanceChannelPitchFactor(ChannelDspState& s, int n, double sampleRate,
                                 double* bendFactor) {
    double factor = 1.0;
    s.pitchBendSmoothed += (s.pitchBendSemis - s.pitchBendSmoothed) * kBendSmoothing;
    s.modWheelSmoothed += (s.modWheel - s.modWheelSmoothed) * kWheelSmoothing;
    double semitones = s.pitchBendSmoothed;
    if (bendFactor)
        *bendFactor = std::fabs(semitones) > 0.0001 ? std::pow(2.0, semitones / 12.0) : 1.0;
    if (s.modWheelSmoothed > kVibratoThreshold) {
        // Sampled once per block, after the phase advance.
        const double phase = s.vibratoPhase + n / sampleRate * kVibratoHz;
        s.vibratoPhase = phase - std::floor(phase);
        semitones += s.modWheelSmoothed * kVibratoDepthSemis * std::sin(2.0 * kPi * s.vibratoPhase);
    }
    if (std::fabs(semitones) > 0.0001) factor = std::pow(2.0, semitones / 12.0);
    return factor;
}

}  // namespace veldrun
