#include "render/StereoFreeverb.h"

#include <cmath>

namespace {

// Delay lengths in samples at 44 100 Hz; the right side's lines are these + kStereoSpread.
constexpr unsigned kCombTuning[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr unsigned kAllpassTuning[4] = {556, 441, 341, 225};
constexpr unsigned kStereoSpread = 23;
constexpr double kTuningRate = 44100.0;
// At and below this rate the 44 100 Hz lengths are kept.
constexpr double kMinScaledRate = 8000.0;
constexpr std::size_t kMinDelayLength = 16;

constexpr float kInputGain = 0.015f;   // the mono sum is scaled down before the combs
constexpr float kAllpassFeedback = 0.5f;
constexpr float kRoomScale = 0.28f;
constexpr float kRoomOffset = 0.7f;
constexpr float kDampScale = 0.4f;
constexpr float kWetScale = 3.0f;
// Values below this are stored as exact zeros so a dying tail never turns denormal.
constexpr float kFlushThreshold = 1e-12f;

std::size_t scaledLength(unsigned tuning, double scale) {
    const auto length = static_cast<std::size_t>(static_cast<double>(tuning) * scale);
    return length < kMinDelayLength + 1 ? kMinDelayLength : length;
}

inline float flushTiny(float v) { return std::fabs(v) < kFlushThreshold ? 0.0f : v; }

inline float processComb(FreeverbComb& c, float input, float feedback, float damp1, float damp2) {
    const float y = c.buffer[c.index];
    c.filterStore = y * damp2 + c.filterStore * damp1;
    c.buffer[c.index] = flushTiny(input + c.filterStore * feedback);
    if (++c.index == c.buffer.size()) c.index = 0;
    return y;
}

inline float processAllpass(FreeverbAllpass& a, float x) {
    const float b = a.buffer[a.index];
    a.buffer[a.index] = flushTiny(b * kAllpassFeedback + x);
    if (++a.index == a.buffer.size()) a.index = 0;
    return b - x;
}

}  // namespace

void StereoFreeverb::setSampleRate(double rate) {
    // Non-finite rates would make the lengths meaningless; they keep the reference lengths.
    const double scale = (std::isfinite(rate) && rate > kMinScaledRate) ? rate / kTuningRate : 1.0;
    for (int j = 0; j < 8; ++j) {
        combL[j].buffer.assign(scaledLength(kCombTuning[j], scale), 0.0f);
        combR[j].buffer.assign(scaledLength(kCombTuning[j] + kStereoSpread, scale), 0.0f);
        for (FreeverbComb* c : {&combL[j], &combR[j]}) {
            c->index = 0;
            c->filterStore = 0.0f;
        }
    }
    for (int k = 0; k < 4; ++k) {
        allpassL[k].buffer.assign(scaledLength(kAllpassTuning[k], scale), 0.0f);
        allpassR[k].buffer.assign(scaledLength(kAllpassTuning[k] + kStereoSpread, scale), 0.0f);
        allpassL[k].index = 0;
        allpassR[k].index = 0;
    }
    updateCoeffs();
}

void StereoFreeverb::updateCoeffs() {
    feedback = roomSize * kRoomScale + kRoomOffset;
    damp1 = damping * kDampScale;
    damp2 = 1.0f - damp1;
    wet1 = (wet * kWetScale) * (width * 0.5f + 0.5f);
    wet2 = (wet * kWetScale) * ((1.0f - width) * 0.5f);
}

// Audio thread, under the engine mutex. No allocation, no calls beyond inline steps.
void StereoFreeverb::processStereo(float* left, float* right, int n) {
    if (n <= 0) return;
    // Never sized (setSampleRate not called): there is no reverb, so its output is silence
    // rather than a read from empty delay lines.
    if (combL[0].buffer.empty()) {
        for (int i = 0; i < n; ++i) left[i] = right[i] = 0.0f;
        return;
    }
    const float fb = feedback, d1 = damp1, d2 = damp2, w1 = wet1, w2 = wet2;
    for (int i = 0; i < n; ++i) {
        const float input = (left[i] + right[i]) * kInputGain;
        float outL = 0.0f, outR = 0.0f;
        for (int j = 0; j < 8; ++j) {
            outL += processComb(combL[j], input, fb, d1, d2);
            outR += processComb(combR[j], input, fb, d1, d2);
        }
        for (int k = 0; k < 4; ++k) {
            outL = processAllpass(allpassL[k], outL);
            outR = processAllpass(allpassR[k], outR);
        }
        left[i] = outL * w1 + outR * w2;
        right[i] = outR * w1 + outL * w2;
    }
}
