#include "base/Channels.h"
#include "render/VoiceSynthesis.h"

#include <algorithm>
#include <cmath>

#include "render/SoundFontVoice.h"
#include "render/VoicePool.h"

namespace veldrun {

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
    if (v.soundFontModel) {
        renderSoundFontVoice(v, busLeft, busRight, n, sampleRate, pitchFactor, MidiChannelState{});
        return;
    }
    const DecodedSampleBuffer& s = *v.sample;
    const int frames = usableFrames(s);
    if (frames < 2) {
        v.active = false;
        return;
    }

    const bool live = isLiveChannel(v.channel) && !v.gmChannel;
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
    // Working copies in locals: the bus stores are floats and could otherwise alias the
    // voice's float fields, forcing reloads every frame. Written back on every exit.
    double position = v.position;
    double elapsed = v.elapsedSec;
    float fadeLevel = v.fadeLevel;
    const bool fading = v.fadeOut;
    const float gainLeft = v.gainLeft;
    const float gainRight = v.gainRight;
    const double loopStart = v.loopStart;
    const double loopEnd = v.loopEnd;
    const double endFrame = v.endFrame;
    const double gate = v.durationSec;
    const double release = v.releaseSec;
    bool ended = false;
    // Frames read by the fast run stay below this, so k + 1 never passes the last frame.
    const double runBound = loopInForce ? std::min(loopEnd, static_cast<double>(last))
                                        : std::min(endFrame, static_cast<double>(last));
    const bool runnable = !fading && advance > 0.0 && std::isfinite(advance);

    int i = 0;
    while (i < n) {
        // Fast run: while the envelope holds at 1 with no fade, and the position stays short
        // of the loop end, the sample end and the last frame, a frame is only the read and
        // the mix. Its length is counted once, conservatively (the margins cover the
        // rounding of the running sums), and its frames are computed exactly as below.
        if (runnable && elapsed >= attack && elapsed <= gate) {
            const double byPosition =
                (runBound - position - 1e-9 * (std::fabs(runBound) + std::fabs(position))) / advance;
            const double byTime = std::isfinite(gate)
                                      ? (gate - elapsed - 1e-9 * (std::fabs(gate) + elapsed)) / dt
                                      : static_cast<double>(n);
            double frames = static_cast<double>(n - i);
            if (byPosition - 1.0 < frames) frames = byPosition - 1.0;
            if (byTime - 1.0 < frames) frames = byTime - 1.0;
            // NaN anywhere leaves the run out.
            if (frames >= 1.0 && byPosition >= 1.0 && byTime >= 1.0) {
                const int end = i + static_cast<int>(frames);
                for (; i < end; ++i) {
                    const int k = static_cast<int>(position);
                    const float f = static_cast<float>(position - k);
                    const float l = left[k] + (left[k + 1] - left[k]) * f;
                    const float r = right[k] + (right[k + 1] - right[k]) * f;
                    busLeft[i] += l * gainLeft;  // the envelope is exactly 1 here
                    busRight[i] += r * gainRight;
                    position += advance;
                    elapsed += dt;
                }
                if (i == n) break;
            }
        }

        // One frame through every check.
        if (loopInForce) {
            if (position >= loopEnd) position = loopStart + std::fmod(position - loopStart, loopLength);
        } else if (position >= endFrame || position >= last) {
            ended = true;
            break;
        }

        const double t = elapsed;
        double env = 1.0;
        if (t < attack) {
            env = t / attack;  // the first frame of a voice is silent
        } else if (t > gate) {
            const double r = t - gate;
            if (r >= release) {
                ended = true;
                break;
            }
            env = std::exp(-kReleaseCurve * r / release);
        }
        float gain = static_cast<float>(env);
        if (fading) {
            fadeLevel -= fadeStep;
            if (fadeLevel <= 0.0f) {
                ended = true;
                break;
            }
            gain = static_cast<float>(env * fadeLevel);
        }

        const int k = static_cast<int>(position);
        const int k1 = std::min(k + 1, last);
        const float f = static_cast<float>(position - k);
        const float l = left[k] + (left[k1] - left[k]) * f;
        const float r = right[k] + (right[k1] - right[k]) * f;
        busLeft[i] += l * gainLeft * gain;
        busRight[i] += r * gainRight * gain;

        position += advance;
        elapsed += dt;
        ++i;
    }
    v.position = position;
    v.elapsedSec = elapsed;
    v.fadeLevel = fadeLevel;
    if (ended) v.active = false;
}

}  // namespace veldrun
