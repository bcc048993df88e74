// Starting a voice: refusal, choke, live-note handling, slot choice and the slot's fields.
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/Channels.h"
#include "render/SoundFontVoice.h"
#include "render/VoicePool.h"

namespace veldrun {

namespace {

constexpr float kMinGain = 0.0001f;         // at or below: the start is refused
// Gains above +120 dB read as +120 dB: a full pool of near-float-max gains would overflow the
// channel bus into infinities, which the filters turn into NaN for good.
constexpr float kMaxGain = 1.0e6f;
constexpr double kMinStep = 0.1;            // source frames per output frame
constexpr double kMaxStep = 8.0;
// SoundFont zones: small fonts stretch one sample over many keys, ten octaves down and six up.
constexpr double kMinWideStep = kSoundFontMinStep;
constexpr double kMaxWideStep = kSoundFontMaxStep;
constexpr double kMinStartGateSec = 0.015;  // the shortest gate a voice starts with
constexpr double kAutoLoopMinGateSec = 1.0;  // shorter gates never sustain on a loop
constexpr int kAutoLoopMinEndFrame = 4000;

// Clamp that also maps NaN to the lower bound, so no NaN reaches a position or an envelope.
double clampOrLow(double x, double lo, double hi) { return !(x >= lo) ? lo : (x > hi ? hi : x); }

// A voice another start may choke or fade: any voice but those of the same note start.
bool ofAnotherNote(const ActiveSampleVoice& v, uint64_t noteStartId) {
    return noteStartId == 0 || v.noteStartId != noteStartId;
}

}  // namespace

int chooseVoiceSlot(ActiveSampleVoice* pool, int poolSize, int& stealCursor) {
    for (int i = 0; i < poolSize; ++i) {
        if (!pool[i].active) return i;
    }
    // The cursor is only ever written here; the modulo keeps a stray value inside the pool.
    const int slot = ((stealCursor % poolSize) + poolSize) % poolSize;
    stealCursor = (slot + 1) % poolSize;
    return slot;
}

bool startVoice(ActiveSampleVoice* pool, int poolSize, int& stealCursor, double outputRate,
                SampleRef& sample, const VoiceStart& p, uint64_t noteStartId) {
    if (!(p.gain > kMinGain) || !sample || poolSize <= 0) return false;
    if (!std::isfinite(p.gain) || !std::isfinite(p.pitchRatio) || !std::isfinite(p.pan)) {
        return false;
    }
    const DecodedSampleBuffer& buffer = *sample;
    const int frames = usableFrames(buffer);
    if (frames < 2) return false;

    const double step =
        p.wideStepRange
            ? clampOrLow(buffer.sampleRate / outputRate * p.pitchRatio, kMinWideStep, kMaxWideStep)
            : clampOrLow(buffer.sampleRate / outputRate * p.pitchRatio, kMinStep, kMaxStep);
    const float pan = std::clamp(p.pan, -1.0f, 1.0f);
    const bool live = isLiveChannel(p.channel) && !p.gmChannel;

    if (p.exclusiveGroup > 0) {
        for (int i = 0; i < poolSize; ++i) {
            // A SoundFont exclusive class acts within its channel (a kit's hi-hats); other
            // choke groups act across channels.
            if (pool[i].active && pool[i].exclusiveGroup == p.exclusiveGroup &&
                ofAnotherNote(pool[i], noteStartId) &&
                (!p.soundFontModel || pool[i].channel == p.channel))
                pool[i].fadeOut = true;
        }
    }

    int start = std::clamp(p.sampleStart, 0, frames - 1);
    if (live) {
        // A repeated key fades its previous voice on the same live part.
        if (p.note > 0) {
            for (int i = 0; i < poolSize; ++i) {
                ActiveSampleVoice& v = pool[i];
                if (v.active && v.channel == p.channel && v.note == p.note &&
                    ofAnotherNote(v, noteStartId))
                    v.fadeOut = true;
            }
        }
        start = trimOnset(buffer.left.data(), frames, start);
    }

    ActiveSampleVoice& v = pool[chooseVoiceSlot(pool, poolSize, stealCursor)];
    v.channel = std::clamp(p.channel, 1, 16);
    v.note = p.note;
    std::swap(v.sample, sample);
    v.position = start;
    v.step = step;
    v.endFrame = start < p.sampleEnd ? std::min(p.sampleEnd, frames) : frames;
    // A negative loop start would wrap the position before frame 0: no loop then.
    v.looping = p.loopEnd > p.loopStart && p.loopEnd <= frames && p.loopStart >= 0;
    v.loopStart = p.loopStart;
    v.loopEnd = p.loopEnd;

    if (!p.soundFontModel && p.durationSec >= kAutoLoopMinGateSec && !(p.gmChannel && p.wideStepRange) && p.channel != 9 && p.channel != 10 && !v.looping &&
        v.endFrame > kAutoLoopMinEndFrame && !buffer.left.empty()) {
        int loopStart = 0;
        int loopEnd = 0;
        if (findAutomaticLoop(buffer.left.data(), start, v.endFrame, loopStart, loopEnd)) {
            v.loopStart = loopStart;
            v.loopEnd = loopEnd;
            v.looping = true;
        }
    }

    v.elapsedSec = 0.0;
    v.durationSec = std::max(p.durationSec, kMinStartGateSec);
    v.releaseSec = live ? clampOrLow(p.releaseSec, 0.025, 0.085) : clampOrLow(p.releaseSec, 0.05, 2.5);
    // Linear balance: the centre is unity on both sides, hard right silences the left.
    const float leftFactor = pan > 0.0f ? 1.0f - pan : 1.0f;
    const float rightFactor = pan < 0.0f ? 1.0f + pan : 1.0f;
    const float gain = std::min(p.gain, kMaxGain);
    v.gainLeft = gain * leftFactor;
    v.gainRight = gain * rightFactor;
    v.exclusiveGroup = p.exclusiveGroup;
    v.fadeOut = false;
    v.fadeLevel = 1.0f;
    v.noteStartId = noteStartId;
    v.gmChannel = p.gmChannel;
    v.pedalHeld = false;
    v.startDelayFrames = std::clamp(p.startDelayFrames, 0, veldrun::kMaxStartDelayFrames);
    if (p.soundFontModel) startSoundFontVoice(v, p, step);
    else v.soundFontModel = false;
    v.active = true;
    return true;
}

}  // namespace veldrun
