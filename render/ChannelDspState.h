#pragma once
// One channel strip: mixer settings, insert effects and their running state.
#include <cstddef>
#include <vector>

#include "base/Limits.h"

namespace veldrun {

struct ChannelDspState {
    float volume = 1.0f;          // linear, 0..2
    float pan = 0.0f;             // -1..1
    bool bypass = false;          // skip every effect; volume and pan still apply
    float eqLowGain = 1.0f;       // linear
    float eqMidGain = 1.0f;
    float eqHighGain = 1.0f;
    bool compEnabled = false;
    float compThreshold = 0.25f;  // linear amplitude
    float compRatio = 3.0f;       // 1..12
    float compEnvelope = 0.0f;    // state: peak follower
    float drive = 0.0f;           // 0..1
    int fxType = 0;               // drive model: 0 off, 1 plain, 2 warm tube, 3 distortion, 4 clean boost
    float delayMix = 0.0f;        // echo return, 0..1
    int delaySamples = 13230;     // echo time target, samples (0.3 s at 44 100 Hz)
    float delaySmoothed = 13230.0f;  // state: echo time in use, gliding to the target
    float delayFeedback = 0.35f;  // 0..0.88
    float reverbSend = 0.2f;      // 0..1.6
    float chorusDepth = 0.0f;     // 0..1.2, used clamped to 0..1
    float lowpassHz = 16000.0f;   // 200..16000
    float lowpassQ = 1.0f;        // 0.5..12
    float highpassHz = 20.0f;     // 20..1200
    float fxMix = 1.0f;           // scales drive, chorus, echo and reverb send
    float pitchBendSemis = 0.0f;  // target, -12..12
    float pitchBendSmoothed = 0.0f;
    float modWheel = 0.0f;        // target, 0..1
    float modWheelSmoothed = 0.0f;
    double vibratoPhase = 0.0;    // cycles
    float highpassState[2] = {0.0f, 0.0f};  // left, right
    float svfLeft[2] = {0.0f, 0.0f};        // low-pass band, low
    float svfRight[2] = {0.0f, 0.0f};
    float eqLowState[2] = {0.0f, 0.0f};
    float eqMidState[2] = {0.0f, 0.0f};
    float eqHighState[2] = {0.0f, 0.0f};
    float delayToneState[2] = {0.0f, 0.0f};
    std::vector<float> delayBufferLeft = std::vector<float>(veldrun::kEchoRingFrames, 0.0f);
    std::vector<float> delayBufferRight = std::vector<float>(veldrun::kEchoRingFrames, 0.0f);
    std::size_t delayWriteIndex = 0;
    std::vector<float> chorusBufferLeft = std::vector<float>(veldrun::kChorusRingFrames, 0.0f);
    std::vector<float> chorusBufferRight = std::vector<float>(veldrun::kChorusRingFrames, 0.0f);
    std::size_t chorusWriteIndex = 0;
    double chorusPhaseA = 0.0;    // slow oscillator, cycles
    double chorusPhaseB = 0.37;   // fast oscillator, cycles
};

}  // namespace veldrun
