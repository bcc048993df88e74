#pragma once
// Audio path: one control step of a SoundFont voice with eight-frame vectors and fused
// multiply-adds, on processors that have them (AVX2 and FMA); the voice renderer chooses it
// at run time and keeps its four-frame path for the others.
#include "render/SoundFontVoiceState.h"

namespace veldrun {

// The filter's coefficients (b1 = 2 b0 and b2 = b0) and whether it runs.
struct SoundFontStepFilter {
    bool on = false;
    float b0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
};

// The gains at the step's start and their change a frame; the first frame is one change on.
struct SoundFontStepGains {
    float left = 0.0f, slopeLeft = 0.0f, right = 0.0f, slopeRight = 0.0f;
};

// True when this processor runs renderSoundFontStepWide. Decided once, before main.
bool soundFontStepWideAvailable();

// Renders len frames (a multiple of 8) of a voice whose four interpolation points all lie
// inside data for the whole step, from position on by step a frame, through the low-pass
// (when on, its state in st) and into left and right with the ramped gains. Returns the
// position after the step. Computes what the four-frame path computes, but for the
// rounding of the fused multiply-adds.
double renderSoundFontStepWide(const float* data, double position, double step, int len,
                               const SoundFontStepFilter& filter, SoundFontFilterState& st,
                               const SoundFontStepGains& gains, float* left, float* right);

}  // namespace veldrun
