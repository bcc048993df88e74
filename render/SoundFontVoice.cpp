#include "render/SoundFontVoice.h"

#include <algorithm>
#include <cmath>

#include "base/Channels.h"
#include "base/MathConstants.h"
#include "render/VoicePool.h"

namespace veldrun {

namespace {

constexpr double kFadeSec = 0.012;      // a requested fade-out (choke, steal)
constexpr double kLiveFadeSec = 0.007;
constexpr double kMaxAttenuationCb = 1440.0;
constexpr double kTopCutoffCents = 13500.0;  // at or above, with no Q, the filter is open
constexpr double kLowCutoffCents = 1500.0;
constexpr double kCutoffNyquistShare = 0.45;  // the cutoff stays below this share of the rate
constexpr double kFlatResonanceDb = 3.0103;    // a two-pole's gain at the cutoff with no peak

int gen(const SoundFontVoiceState& s, int index) {
    return s.params.generators[static_cast<size_t>(index)];
}

// A generator plus its modulator offset, kept to the format's range.
double modulated(const SoundFontVoiceState& s, int index, double lo, double hi) {
    return std::clamp(gen(s, index) + static_cast<double>(s.modulatorOffsets[static_cast<size_t>(index)]),
                      lo, hi);
}

double timecentsToSec(double tc) { return std::exp2(tc / 1200.0); }
// Delays and holds at the format's floor (-12000 time cents, its default) are none at all,
// so that a note without a delay sounds from its own frame; longer ones are as given.
double delayTimecentsToSec(double tc) { return tc <= -12000.0 ? 0.0 : timecentsToSec(tc); }
double absoluteCentsToHz(double cents) { return 8.176 * std::exp2(cents / 1200.0); }

// Triangle LFO: 0 at phase 0, 1 at a quarter, -1 at three quarters.
double triangle(double phase) {
    if (phase < 0.25) return 4.0 * phase;
    if (phase < 0.75) return 2.0 - 4.0 * phase;
    return 4.0 * phase - 4.0;
}

double lfoValue(double delayLeft, double phase) { return delayLeft > 0.0 ? 0.0 : triangle(phase); }

void advanceLfo(double& delayLeft, double& phase, double hz, double dt) {
    if (delayLeft > 0.0) {
        if (delayLeft >= dt) {
            delayLeft -= dt;
            return;
        }
        dt -= delayLeft;
        delayLeft = 0.0;
    }
    phase += hz * dt;
    phase -= std::floor(phase);
}

// Envelope stage times from the generators starting at `delay` (delay, attack, hold,
// decay, sustain, release, keynum to hold, keynum to decay, in the format's order).
EnvelopeTimes envelopeTimes(const SoundFontVoiceState& s, int delay, bool volume) {
    EnvelopeTimes t;
    const double keyScale = 60.0 - s.key;
    t.delay = delayTimecentsToSec(modulated(s, delay, -12000, 5000));
    t.attack = timecentsToSec(modulated(s, delay + 1, -12000, 8000));
    const double holdTc = modulated(s, delay + 2, -12000, 5000) +
                          modulated(s, delay + 6, -1200, 1200) * keyScale;
    const double decayTc = modulated(s, delay + 3, -12000, 8000) +
                           modulated(s, delay + 7, -1200, 1200) * keyScale;
    t.hold = delayTimecentsToSec(holdTc);
    t.decay = timecentsToSec(decayTc);
    t.release = timecentsToSec(modulated(s, delay + 5, -12000, 8000));
    if (volume) t.sustain = modulated(s, delay + 4, 0, 1440);
    else t.sustain = 1.0 - modulated(s, delay + 4, 0, 1000) / 1000.0;
    return t;
}

// One point of the sample, its index wrapped into the loop while the loop holds and kept
// inside the sample otherwise.
float pointAt(const float* data, int64_t j, int last, bool loop, int64_t loopStart, int64_t loopEnd) {
    if (loop && j >= loopEnd) j -= loopEnd - loopStart;
    if (j < 0) j = 0;
    if (j > last) j = last;
    return data[j];
}

// 4-point cubic (Catmull-Rom) through x0..x3 at fraction f between x1 and x2.
inline float cubic(float x0, float x1, float x2, float x3, float f) {
    return x1 + 0.5f * f *
                    (x2 - x0 + f * (2.0f * x0 - 5.0f * x1 + 4.0f * x2 - x3 +
                                    f * (3.0f * (x1 - x2) + x3 - x0)));
}

struct Biquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// Two-pole low-pass with its gain at the cutoff q times its DC gain (unity).
Biquad lowPass(double hz, double q, double sampleRate) {
    const double w0 = 2.0 * kPi * hz / sampleRate;
    const double cosW = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    Biquad c;
    c.b0 = static_cast<float>((1.0 - cosW) * 0.5 / a0);
    c.b1 = static_cast<float>((1.0 - cosW) / a0);
    c.b2 = c.b0;
    c.a1 = static_cast<float>(-2.0 * cosW / a0);
    c.a2 = static_cast<float>((1.0 - alpha) / a0);
    return c;
}

}  // namespace

void deriveSoundFontValues(SoundFontVoiceState& s) {
    SoundFontDerived& d = s.derived;
    const auto& off = s.modulatorOffsets;
    d.pitchCents = off[sfgen::kCoarseTune] * 100.0 + off[sfgen::kFineTune];
    d.modEnvToPitch = modulated(s, sfgen::kModEnvToPitch, -12000, 12000);
    d.modLfoToPitch = modulated(s, sfgen::kModLfoToPitch, -12000, 12000);
    d.vibLfoToPitch = modulated(s, sfgen::kVibLfoToPitch, -12000, 12000);
    d.filterCents = modulated(s, sfgen::kInitialFilterFc, kLowCutoffCents, kTopCutoffCents);
    d.modEnvToFilter = modulated(s, sfgen::kModEnvToFilterFc, -12000, 12000);
    d.modLfoToFilter = modulated(s, sfgen::kModLfoToFilterFc, -12000, 12000);
    // The resonance in centibels above the DC gain. At 0 the filter is not resonant: the
    // two-pole's flat (Butterworth) Q, 3 dB down at the cutoff, which each decibel of
    // resonance raises by a decibel, as FluidSynth voices the same fonts. The DC gain falls
    // by half the resonance, as the format says, so the peak stands half of it above the
    // level the voice has without one.
    const double resonanceDb = modulated(s, sfgen::kInitialFilterQ, 0, 960) / 10.0;
    d.filterQ = std::pow(10.0, (resonanceDb - kFlatResonanceDb) / 20.0);
    // The generator's attenuation counts 0.04 dB per unit, as the engine has always voiced
    // SoundFonts; modulators count whole centibels.
    d.attenuationCb = std::clamp(0.4 * std::clamp(gen(s, sfgen::kInitialAttenuation), 0, 1440) +
                                     off[sfgen::kInitialAttenuation],
                                 0.0, kMaxAttenuationCb);
    d.attenuationGain = std::pow(10.0, -(d.attenuationCb / 200.0 + resonanceDb / 40.0));
    d.modLfoToVolume = modulated(s, sfgen::kModLfoToVolume, -960, 960);
    // Equal-power pan, scaled so that the centre is unity on both sides.
    const double pan =
        std::clamp(modulated(s, sfgen::kPan, -500, 500) / 500.0 + s.panOffset, -1.0, 1.0);
    const double angle = (pan + 1.0) * kPi / 4.0;
    d.panLeft = static_cast<float>(std::sqrt(2.0) * std::cos(angle));
    d.panRight = static_cast<float>(std::sqrt(2.0) * std::sin(angle));
    if (d.filterCents < kTopCutoffCents || resonanceDb > 0.0 || d.modEnvToFilter != 0.0 ||
        d.modLfoToFilter != 0.0)
        s.filterOn = true;
}

namespace {

// Evaluates the modulators against the channel and derives everything that depends on
// them: running values, envelope times, LFO delays and rates.
void applyChannel(SoundFontVoiceState& s, const MidiChannelState& channel, bool starting) {
    evaluateModulators(s.params, s.key, s.velocity, channel, s.modulatorOffsets);
    deriveSoundFontValues(s);
    s.volumeEnvelope.times = envelopeTimes(s, sfgen::kDelayVolEnv, true);
    s.modulationEnvelope.times = envelopeTimes(s, sfgen::kDelayModEnv, false);
    s.modLfoHz = absoluteCentsToHz(modulated(s, sfgen::kFreqModLfo, -16000, 4500));
    s.vibLfoHz = absoluteCentsToHz(modulated(s, sfgen::kFreqVibLfo, -16000, 4500));
    if (starting) {
        s.modLfoDelay = delayTimecentsToSec(modulated(s, sfgen::kDelayModLfo, -12000, 5000));
        s.vibLfoDelay = delayTimecentsToSec(modulated(s, sfgen::kDelayVibLfo, -12000, 5000));
    }
    s.seenControllers = channel.cc;
    s.seenPressure = channel.channelPressure;
    s.seenBendRange = channel.bendRangeSemitones;
    s.seenBendRangeCents = channel.bendRangeCents;
    s.sourcesSeen = true;
}

bool channelChanged(const SoundFontVoiceState& s, const MidiChannelState& channel) {
    return !s.sourcesSeen || s.seenControllers != channel.cc ||
           s.seenPressure != channel.channelPressure ||
           s.seenBendRange != channel.bendRangeSemitones ||
           s.seenBendRangeCents != channel.bendRangeCents;
}

}  // namespace

void startSoundFontVoice(ActiveSampleVoice& v, const VoiceStart& p, double step) {
    SoundFontVoiceState& s = v.soundFont;
    s.params = p.soundFont;
    const int keynum = gen(s, sfgen::kKeynum);
    const int velocity = gen(s, sfgen::kVelocity);
    s.key = keynum >= 0 && keynum <= 127 ? keynum : std::clamp(p.note, 0, 127);
    s.velocity = velocity >= 1 && velocity <= 127 ? velocity : std::clamp(p.velocity, 1, 127);
    s.sampleMode = gen(s, sfgen::kSampleModes) & 3;
    s.baseStep = step;
    s.gain = p.gain;
    s.panOffset = std::clamp(p.pan, -1.0f, 1.0f);
    s.filterOn = false;
    s.volumeEnvelope = VolumeEnvelope{};
    s.modulationEnvelope = ModulationEnvelope{};
    // Until the first block reads the channel: its General MIDI defaults.
    applyChannel(s, MidiChannelState{}, true);
    s.sourcesSeen = false;
    s.modLfoPhase = 0.0;
    s.vibLfoPhase = 0.0;
    s.released = false;
    s.filterZ1 = s.filterZ2 = 0.0f;
    s.levelLeft = s.levelRight = 0.0f;
    v.soundFontModel = true;
}

void renderSoundFontVoice(ActiveSampleVoice& v, float* busLeft, float* busRight, int n,
                          double sampleRate, double pitchFactor, const MidiChannelState& channel) {
    if (!v.active || !v.sample) return;
    const DecodedSampleBuffer& buffer = *v.sample;
    const int frames = usableFrames(buffer);
    if (frames < 2) {
        v.active = false;
        return;
    }
    SoundFontVoiceState& s = v.soundFont;
    if (channelChanged(s, channel)) applyChannel(s, channel, v.elapsedSec <= 0.0);
    const SoundFontDerived& d = s.derived;
    const float* data = buffer.left.data();
    const int last = frames - 1;
    const double dt = 1.0 / sampleRate;
    const float fadeStep =
        static_cast<float>(dt / (isLiveChannel(v.channel) ? kLiveFadeSec : kFadeSec));
    const double endFrame = std::min(v.endFrame, frames);
    const int64_t loopStart = static_cast<int64_t>(v.loopStart);
    const int64_t loopEnd = static_cast<int64_t>(v.loopEnd);
    const bool hasLoop = v.looping && loopEnd > loopStart && loopEnd <= frames && loopStart >= 0;
    const double loopLength = static_cast<double>(loopEnd - loopStart);
    const double nyquistHz = kCutoffNyquistShare * sampleRate;
    double position = v.position;
    float fadeLevel = v.fadeLevel;
    bool ended = false;

    int i = 0;
    while (i < n && !ended) {
        const int len = std::min(kSoundFontControlFrames, n - i);
        if (!s.released && v.elapsedSec >= v.durationSec) {
            s.released = true;
            s.volumeEnvelope.release();
            s.modulationEnvelope.release();
        }
        // Control values at the start of the step.
        const double modEnv = s.modulationEnvelope.value;
        const double modLfo = lfoValue(s.modLfoDelay, s.modLfoPhase);
        const double vibLfo = lfoValue(s.vibLfoDelay, s.vibLfoPhase);
        const double cents = d.pitchCents + modEnv * d.modEnvToPitch + modLfo * d.modLfoToPitch +
                             vibLfo * d.vibLfoToPitch;
        const double stepRaw = s.baseStep * pitchFactor * std::exp2(cents / 1200.0);
        const double step = std::isfinite(stepRaw)
                                ? std::clamp(stepRaw, kSoundFontMinStep, kSoundFontMaxStep)
                                : 1.0;
        Biquad filter;
        if (s.filterOn) {
            const double fc = std::clamp(
                d.filterCents + modEnv * d.modEnvToFilter + modLfo * d.modLfoToFilter,
                kLowCutoffCents, kTopCutoffCents);
            filter = lowPass(std::min(absoluteCentsToHz(fc), nyquistHz), d.filterQ, sampleRate);
        }
        // The level at the end of the step; the gain moves there linearly.
        const double stepSec = len * dt;
        s.volumeEnvelope.advance(stepSec);
        s.modulationEnvelope.advance(stepSec);
        advanceLfo(s.modLfoDelay, s.modLfoPhase, s.modLfoHz, stepSec);
        advanceLfo(s.vibLfoDelay, s.vibLfoPhase, s.vibLfoHz, stepSec);
        // The LFO's tremolo acts on top of the attenuation, which is never below 0 cB.
        const double tremoloCb = lfoValue(s.modLfoDelay, s.modLfoPhase) * d.modLfoToVolume;
        const bool finished = s.volumeEnvelope.stage == EnvelopeStage::Finished;
        const double level =
            finished ? 0.0
                     : s.volumeEnvelope.level() * d.attenuationGain *
                           (tremoloCb != 0.0 ? std::pow(10.0, tremoloCb / 200.0) : 1.0) * s.gain;
        const float endLeft = static_cast<float>(level) * d.panLeft;
        const float endRight = static_cast<float>(level) * d.panRight;
        const float slopeLeft = (endLeft - s.levelLeft) / static_cast<float>(len);
        const float slopeRight = (endRight - s.levelRight) / static_cast<float>(len);
        float gainLeft = s.levelLeft;
        float gainRight = s.levelRight;

        const bool filterOn = s.filterOn;
        const bool fading = v.fadeOut;
        const bool loop = hasLoop && (s.sampleMode == 1 || (s.sampleMode == 3 && !s.released));
        float z1 = s.filterZ1;
        float z2 = s.filterZ2;
        const int end = i + len;
        for (; i < end; ++i) {
            if (loop) {
                if (position >= static_cast<double>(loopEnd))
                    position = static_cast<double>(loopStart) +
                               std::fmod(position - static_cast<double>(loopStart), loopLength);
            } else if (position >= endFrame) {
                ended = true;
                break;
            }
            const int64_t k = static_cast<int64_t>(position);
            const float f = static_cast<float>(position - static_cast<double>(k));
            float x0, x1, x2, x3;
            if (k >= 1 && k + 2 < (loop ? loopEnd : frames)) {
                x0 = data[k - 1];
                x1 = data[k];
                x2 = data[k + 1];
                x3 = data[k + 2];
            } else {
                x0 = pointAt(data, k - 1, last, loop, loopStart, loopEnd);
                x1 = pointAt(data, k, last, loop, loopStart, loopEnd);
                x2 = pointAt(data, k + 1, last, loop, loopStart, loopEnd);
                x3 = pointAt(data, k + 2, last, loop, loopStart, loopEnd);
            }
            float x = cubic(x0, x1, x2, x3, f);
            if (filterOn) {
                const float y = filter.b0 * x + z1;
                z1 = filter.b1 * x - filter.a1 * y + z2;
                z2 = filter.b2 * x - filter.a2 * y;
                x = y;
            }
            gainLeft += slopeLeft;
            gainRight += slopeRight;
            float fade = 1.0f;
            if (fading) {
                fadeLevel -= fadeStep;
                if (fadeLevel <= 0.0f) {
                    ended = true;
                    break;
                }
                fade = fadeLevel;
            }
            busLeft[i] += x * gainLeft * fade;
            busRight[i] += x * gainRight * fade;
            position += step;
        }
        s.filterZ1 = z1;
        s.filterZ2 = z2;
        s.levelLeft = endLeft;
        s.levelRight = endRight;
        v.elapsedSec += stepSec;
        if (finished) ended = true;
    }
    v.position = position;
    v.fadeLevel = fadeLevel;
    if (ended) v.active = false;
}

}  // namespace veldrun
