#include "render/StereoFreeverb.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace veldrun {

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

// A line's position runs up to its end and wraps once per turn: the frames are taken in
// runs that end at the wrap, so the inner loops hold no index test.
template <typename Line, typename Step>
inline void runLine(Line& line, int n, Step step) {
    float* buf = line.buffer.data();
    const std::size_t size = line.buffer.size();
    std::size_t idx = line.index;
    for (int i = 0; i < n;) {
        const std::size_t left = std::min(static_cast<std::size_t>(n - i), size - idx);
        const int run = static_cast<int>(left);
        for (int k = 0; k < run; ++k) step(buf[idx + k], i + k);
        idx += static_cast<std::size_t>(run);
        if (idx == size) idx = 0;
        i += run;
    }
    line.index = idx;
}

// Four feedback combs at once: each frame of a comb reads the line, runs the one-pole
// damping in its feedback path and writes the line back; each output adds its combs in the
// order given. A comb's damping state makes every frame wait on the one before; four
// independent combs in one loop let the processor overlap those waits.
inline void processCombQuad(const std::array<FreeverbComb*, 4>& combs,
                            const std::array<float*, 4>& outs, const float* input, int n,
                            float feedback, float damp1, float damp2) {
    float* buf[4];
    std::size_t size[4], idx[4];
    float store[4];
    for (int c = 0; c < 4; ++c) {
        buf[c] = combs[c]->buffer.data();
        size[c] = combs[c]->buffer.size();
        idx[c] = combs[c]->index;
        store[c] = combs[c]->filterStore;
    }
    for (int i = 0; i < n;) {
        // A run in which no line wraps.
        std::size_t left = static_cast<std::size_t>(n - i);
        for (int c = 0; c < 4; ++c) left = std::min(left, size[c] - idx[c]);
        const int run = static_cast<int>(left);
        float* b0 = buf[0] + idx[0];
        float* b1 = buf[1] + idx[1];
        float* b2 = buf[2] + idx[2];
        float* b3 = buf[3] + idx[3];
        float* o0 = outs[0] + i;
        float* o1 = outs[1] + i;
        float* o2 = outs[2] + i;
        float* o3 = outs[3] + i;
        const float* in = input + i;
        float s0 = store[0], s1 = store[1], s2 = store[2], s3 = store[3];
        for (int k = 0; k < run; ++k) {
            const float x = in[k];
            const float y0 = b0[k], y1 = b1[k], y2 = b2[k], y3 = b3[k];
            s0 = y0 * damp2 + s0 * damp1;
            s1 = y1 * damp2 + s1 * damp1;
            s2 = y2 * damp2 + s2 * damp1;
            s3 = y3 * damp2 + s3 * damp1;
            b0[k] = flushTiny(x + s0 * feedback);
            b1[k] = flushTiny(x + s1 * feedback);
            b2[k] = flushTiny(x + s2 * feedback);
            b3[k] = flushTiny(x + s3 * feedback);
            o0[k] += y0;
            o1[k] += y1;
            o2[k] += y2;
            o3[k] += y3;
        }
        store[0] = s0;
        store[1] = s1;
        store[2] = s2;
        store[3] = s3;
        for (int c = 0; c < 4; ++c) {
            idx[c] += left;
            if (idx[c] == size[c]) idx[c] = 0;
        }
        i += run;
    }
    for (int c = 0; c < 4; ++c) {
        combs[c]->index = idx[c];
        combs[c]->filterStore = store[c];
    }
}

inline void processAllpass(FreeverbAllpass& a, float* x, int n) {
    runLine(a, n, [&](float& slot, int i) {
        const float b = slot;
        slot = flushTiny(b * kAllpassFeedback + x[i]);
        x[i] = b - x[i];
    });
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
    // Line by line over a chunk of frames: each line depends only on its own state and its
    // input, and every frame's sum still takes the combs in order, so the output is the
    // same as frame by frame.
    constexpr int kChunk = 256;
    float input[kChunk], outL[kChunk], outR[kChunk];
    for (int base = 0; base < n; base += kChunk) {
        const int len = std::min(kChunk, n - base);
        float* l = left + base;
        float* r = right + base;
        for (int i = 0; i < len; ++i) {
            input[i] = (l[i] + r[i]) * kInputGain;
            outL[i] = 0.0f;
            outR[i] = 0.0f;
        }
        for (int j = 0; j < 8; j += 2)
            processCombQuad({&combL[j], &combL[j + 1], &combR[j], &combR[j + 1]},
                            {outL, outL, outR, outR}, input, len, fb, d1, d2);
        for (int k = 0; k < 4; ++k) {
            processAllpass(allpassL[k], outL, len);
            processAllpass(allpassR[k], outR, len);
        }
        for (int i = 0; i < len; ++i) {
            l[i] = outL[i] * w1 + outR[i] * w2;
            r[i] = outR[i] * w1 + outL[i] * w2;
        }
    }
}

}  // namespace veldrun
