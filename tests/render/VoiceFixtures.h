#pragma once
// Synthetic samples and small helpers for the voice and transport tests.
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "base/DecodedSampleBuffer.h"
#include "render/ActiveSampleVoice.h"

namespace veldrun {

namespace voicetest {

// A mono sample of `frames` frames whose value at frame i is value(i), at `rate` Hz.
inline SampleRef makeSample(int frames, const std::function<float(int)>& value,
                            double rate = 44100.0) {
    auto s = std::make_shared<DecodedSampleBuffer>();
    s->frames = frames;
    s->channels = 1;
    s->sampleRate = rate;
    s->left.resize(frames);
    for (int i = 0; i < frames; ++i) s->left[i] = value(i);
    s->right = s->left;
    return s;
}

inline SampleRef constantSample(int frames, float v = 1.0f) {
    return makeSample(frames, [v](int) { return v; });
}

// A sine with the given period in frames: upward zero crossings at multiples of the period.
inline SampleRef sineSample(int frames, double period) {
    return makeSample(frames, [period](int i) {
        return static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979323846 * i / period));
    });
}

}  // namespace voicetest

}  // namespace veldrun
