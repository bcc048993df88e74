#include "render/VoiceSynthesis.h"

#include <algorithm>
#include <cmath>

#include "render/VoicePool.h"

namespace {

constexpr double kLiveAttackSec = 0.0012;   // channels 1 and 2: the keyboard wants a snappy onset
constexpr double kAttackSec = 0.0025;
constexpr double kLiveFadeSec = 0.007;      // length of a requested fade-out
constexpr double kFadeSec = 0.012;
constexpr double kReleaseCurve = 6.2;       // the release ends at exp(-6.2), about -54 dB
constexpr double kLoopMinGateSec = 1.0;     // shorter gates (or a note-off) leave the loop

}  // namespace

void renderVoice(ActiveSampleVoice& v, float* busLeft, float* busRight, int n, double sampleRate,
                 double pitchFactor) {
    if (!v.active || !v.sample) return;
    const DecodedSampleBuffer& s = *v.sample;
    const int frames = usableFrames(s);
    if (frames < 2) {
        v.active = false;
        return;
    }

    const bool live = v.channel < 3;
    const double attack = live ? kLiveAttackSec : kAttackSec;
    const double dt = 1.0 / sampleRate;
    const float fadeStep = static_cast<float>(dt / (live ? kLiveFadeSec : kFadeSec));
    const int last = frames - 1;
    const double advance = v.step * pitchFactor;
    // Nothing below changes these within a block.
    const bool loopInForce = v.looping && v.loopEnd > v.loopStart &&
                             v.durationSec >= kLoopMinGateSec && !v.fadeOut;
    const double loopLength = v.loopEnd - v.loopStart;
    const float* left = s.left.data();
    const float* right = s.right.data();

    for (int i = 0; i < n; ++i) {
        if (loopInForce) {
            if (v.position >= v.loopEnd) {
                v.position = v.loopStart + std::fmod(v.position - v.loopStart, loopLength);
            }
        } else if (v.position >= v.endFrame || v.position >= last) {
            v.active = false;
            return;
        }

        const double t = v.elapsedSec;
        double env = 1.0;
        if (t < attack) {
            env = t / attack;  // the first frame of a voice is silent
        } else if (t > v.durationSec) {
            const double r = t - v.durationSec;
            if (r >= v.releaseSec) {
                v.active = false;
                return;
            }
            env = std::exp(-kReleaseCurve * r / v.releaseSec);
        }
        float gain = static_cast<float>(env);
        if (v.fadeOut) {
            v.fadeLevel -= fadeStep;
            if (v.fadeLevel <= 0.0f) {
                v.active = false;
                return;
            }
            gain = static_cast<float>(env * v.fadeLevel);
        }

        const int k = static_cast<int>(v.position);
        const int k1 = std::min(k + 1, last);
        const float f = static_cast<float>(v.position - k);
        const float l = left[k] + (left[k1] - left[k]) * f;
        const float r = right[k] + (right[k1] - right[k]) * f;
        busLeft[i] += l * v.gainLeft * gain;
        busRight[i] += r * v.gainRight * gain;

        v.position += advance;
        v.elapsedSec += dt;
    }
}
