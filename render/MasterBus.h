#pragma once
// The master chain: master section (DC blocker, EQ, width, compressor, boost),
// master gain and soft limiter, into interleaved output.

namespace veldrun {

// Running state of the master section; all zero at construction, never reset.
struct MasterDspState {
    float dcState[2] = {0.0f, 0.0f};    // left, right
    float lowState[2] = {0.0f, 0.0f};
    float midState[2] = {0.0f, 0.0f};
    float highState[2] = {0.0f, 0.0f};
    float sideState = 0.0f;
    float compEnvelope = 0.0f;
};

// The settings of one block, read once from the engine's atomics.
struct MasterSettings {
    bool dspEnabled = true;
    float eqLowGain = 1.28f;
    float eqMidGain = 0.91f;
    float eqHighGain = 1.32f;
    bool compEnabled = true;
    float compThreshold = 0.22f;
    float compRatio = 2.2f;
    float makeupGain = 1.19f;
    float width = 1.18f;
    float boost = 1.1f;
    bool limiterEnabled = true;
    float masterGain = 1.0f;
};

// Audio path: n frames of the stereo mix through the master chain into out (interleaved).
// Returns how many of the frames the limiter bent (a side above its knee).
int processMasterBus(MasterDspState& state, const MasterSettings& settings,
                      const float* mixLeft, const float* mixRight, int n, float* out);

// The memoryless soft clipper: untouched below 0.85, bending towards +-0.99 above.
float softLimit(float y);

}  // namespace veldrun
