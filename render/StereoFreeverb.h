#pragma once
// The master reverb: eight lowpass-feedback combs into four series all-passes per side,
// the right side's delay lines 23 samples longer than the left's.
#include <cstddef>
#include <vector>

namespace veldrun {

struct FreeverbComb {
    std::vector<float> buffer;  // delay line
    std::size_t index = 0;      // read/write position
    float filterStore = 0.0f;   // one-pole lowpass state in the feedback path
};

struct FreeverbAllpass {
    std::vector<float> buffer;  // delay line; feedback is a fixed 0.5
    std::size_t index = 0;
};

struct StereoFreeverb {
    FreeverbComb combL[8];
    FreeverbComb combR[8];
    FreeverbAllpass allpassL[4];
    FreeverbAllpass allpassR[4];
    // The four parameters stay consecutive: a space preset is stored as one group.
    float roomSize = 0.82f;
    float damping = 0.35f;
    float wet = 0.68f;
    float width = 1.0f;
    // Derived by updateCoeffs.
    float feedback = 0.0f;
    float damp1 = 0.0f;
    float damp2 = 0.0f;
    float wet1 = 0.0f;
    float wet2 = 0.0f;

    // Control side, before audio runs: sizes and clears every delay line for the rate (Hz).
    void setSampleRate(double rate);
    // Recomputes the derived fields from the parameters; the delay lines are kept.
    void updateCoeffs();
    // Audio path: replaces n frames of left and right in place by the wet output.
    void processStereo(float* left, float* right, int n);
};

}  // namespace veldrun
