#include "render/MasterBus.h"

#include <algorithm>
#include <cmath>

namespace veldrun {

namespace {

// One-pole coefficients per frame (corners at 44 100 Hz in the comments).
constexpr float kDcCoeff = 0.0042f;     // DC blocker, about 30 Hz
constexpr float kLowCoeff = 0.015f;     // EQ low band, about 106 Hz
constexpr float kMidCoeff = 0.16f;      // EQ mid band, about 1.22 kHz
constexpr float kHighCoeff = 0.42f;     // EQ high band, about 3.8 kHz
constexpr float kSideCoeff = 0.022f;    // side below about 156 Hz keeps its level
constexpr float kWidthDeadband = 0.01f; // widths this close to 1 leave the image alone
constexpr float kCompAttack = 0.04f;
constexpr float kCompRelease = 0.004f;
constexpr float kCompSlope = 0.85f;

// Filter states below this (-120 dB) count as settled once the input is silent.
constexpr float kRestLevel = 1e-6f;

constexpr float kLimitKnee = 0.85f;
constexpr float kLimitRange = 0.14f;    // knee + range = 0.99, the ceiling never passed
constexpr float kLimitInvRange = 1.0f / kLimitRange;

// The states that make output from a silent input (the compressor envelope only scales).
bool filtersAtRest(const MasterDspState& st) {
    return st.dcState[0] == 0.0f && st.dcState[1] == 0.0f && st.lowState[0] == 0.0f &&
           st.lowState[1] == 0.0f && st.midState[0] == 0.0f && st.midState[1] == 0.0f &&
           st.highState[0] == 0.0f && st.highState[1] == 0.0f && st.sideState == 0.0f;
}

void settleFilters(MasterDspState& st) {
    const float* states[] = {st.dcState, st.dcState + 1, st.lowState, st.lowState + 1,
                             st.midState, st.midState + 1, st.highState, st.highState + 1,
                             &st.sideState};
    for (const float* v : states)
        if (std::fabs(*v) >= kRestLevel) return;
    st.dcState[0] = st.dcState[1] = 0.0f;
    st.lowState[0] = st.lowState[1] = 0.0f;
    st.midState[0] = st.midState[1] = 0.0f;
    st.highState[0] = st.highState[1] = 0.0f;
    st.sideState = 0.0f;
}

}  // namespace

// Audio thread. +-infinity maps to +-0.99 (tanh saturates); NaN passes through.
float softLimit(float y) {
    if (std::fabs(y) <= kLimitKnee) return y;
    const float k = y > 0.0f ? kLimitKnee : -kLimitKnee;
    return k + kLimitRange * std::tanh((y - k) * kLimitInvRange);
}

// Audio thread, under the engine mutex: settings were read once for the block.
int processMasterBus(MasterDspState& st, const MasterSettings& cfg, const float* mixLeft,
                      const float* mixRight, int n, float* out) {
    const bool section = cfg.dspEnabled;
    const float lowG = cfg.eqLowGain - 1.0f;
    const float midG = cfg.eqMidGain - 1.0f;
    const float highG = cfg.eqHighGain - 1.0f;
    const bool widthOn = std::fabs(cfg.width - 1.0f) > kWidthDeadband;
    const float width = cfg.width;
    const bool compOn = cfg.compEnabled;
    const float threshold = cfg.compThreshold;
    const float compSlope = (cfg.compRatio - 1.0f) * kCompSlope;
    const float makeup = cfg.makeupGain;
    const float boost = cfg.boost;
    const float gain = cfg.masterGain;
    const bool limiter = cfg.limiterEnabled;
    int limitedFrames = 0;

    for (int i = 0; i < n; ++i) {
        float yl = mixLeft[i];
        float yr = mixRight[i];
        // A silent frame skips the section only once its filters have settled: inside a
        // sound, a frame that is exactly 0 (a zero crossing of a mono voice) still goes
        // through them, since their output there is not 0; skipping it dropped that one
        // frame to 0, a click. After the sound the filters ring out, then come to rest.
        const bool silent = yl == 0.0f && yr == 0.0f;
        if (section && !(silent && filtersAtRest(st))) {
            st.dcState[0] += (yl - st.dcState[0]) * kDcCoeff;
            st.dcState[1] += (yr - st.dcState[1]) * kDcCoeff;
            const float xl = yl - st.dcState[0];
            const float xr = yr - st.dcState[1];

            // Parallel bands: every band is taken from the same DC-free input.
            st.lowState[0] += (xl - st.lowState[0]) * kLowCoeff;
            st.lowState[1] += (xr - st.lowState[1]) * kLowCoeff;
            st.midState[0] += (xl - st.midState[0]) * kMidCoeff;
            st.midState[1] += (xr - st.midState[1]) * kMidCoeff;
            st.highState[0] += (xl - st.highState[0]) * kHighCoeff;
            st.highState[1] += (xr - st.highState[1]) * kHighCoeff;
            yl = xl + lowG * st.lowState[0] + midG * (st.midState[0] - st.lowState[0]) +
                 highG * (xl - st.highState[0]);
            yr = xr + lowG * st.lowState[1] + midG * (st.midState[1] - st.lowState[1]) +
                 highG * (xr - st.highState[1]);

            if (widthOn) {
                const float mid = (yl + yr) * 0.5f;
                float side = (yl - yr) * 0.5f;
                st.sideState += (side - st.sideState) * kSideCoeff;
                side = st.sideState + (side - st.sideState) * width;
                yl = mid + side;
                yr = mid - side;
            }

            if (compOn) {
                const float peak = std::max(std::fabs(yl), std::fabs(yr));
                st.compEnvelope +=
                    (peak - st.compEnvelope) * (peak > st.compEnvelope ? kCompAttack : kCompRelease);
                float g = makeup;
                if (st.compEnvelope > threshold)
                    g = makeup / ((st.compEnvelope - threshold) * compSlope + 1.0f);
                yl *= g;
                yr *= g;
            }

            yl *= boost;
            yr *= boost;
            if (silent) settleFilters(st);
        }
        yl *= gain;
        yr *= gain;
        if (limiter) {
            limitedFrames += (std::fabs(yl) > kLimitKnee || std::fabs(yr) > kLimitKnee) ? 1 : 0;
            yl = softLimit(yl);
            yr = softLimit(yr);
        }
        out[2 * i] = yl;
        out[2 * i + 1] = yr;
    }
    return limitedFrames;
}

}  // namespace veldrun
