#include "render/SoundFontVoice.h"

#include <algorithm>
#include <cmath>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "base/Channels.h"
#include "base/MathConstants.h"
#include "render/PoleResponses.h"
#include "render/SoundFontStepWide.h"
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
constexpr double kLog2Of10 = 3.321928094887362;

int gen(const SoundFontVoiceState& s, int index) {
    return s.params.generators[static_cast<size_t>(index)];
}

// A generator plus its modulator offset, kept to the format's range.
double modulated(const SoundFontVoiceState& s, int index, double lo, double hi) {
    return std::clamp(gen(s, index) + static_cast<double>(s.modulatorOffsets[static_cast<size_t>(index)]),
                      lo, hi);
}

// Linear gain of a level in centibels (positive louder).
double centibelsToGain(double cb) { return std::exp2(cb * (kLog2Of10 / 200.0)); }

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

// The voice's sample and its bounds, in the units the interpolation reads them.
struct SoundFontSource {
    const float* data = nullptr;
    int last = 0;               // index of the last usable point
    double frames = 0.0;        // usable points
    double endFrame = 0.0;      // playback ends when the position reaches it
    int64_t loopStartFrame = 0, loopEndFrame = 0;
    double loopStart = 0.0, loopEnd = 0.0, loopLength = 0.0;
};

// Loudest level, linear against full scale, under which a released voice is inaudible
// (-90 dB) and may end.
constexpr double kSoundFontNoiseFloor = 3.0e-5;

struct Biquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// Two-pole low-pass with its gain at the cutoff q times its DC gain (unity).
// The low-pass at hz (below half the sample rate) for a Q of 1 / invQ; radiansPerHz is
// pi over the sample rate. The angle's sine and cosine come from those of its half, which
// keeps 1 - cos exact for low cutoffs. Single precision is ample for coefficients stored as
// floats, and costs half as much.
Biquad lowPass(double hz, double invQ, double radiansPerHz) {
    const float half = static_cast<float>(radiansPerHz * hz);
    const double sinHalf = std::sin(half), cosHalf = std::cos(half);
    const double oneMinusCos = 2.0 * sinHalf * sinHalf;
    const double cosW = 1.0 - oneMinusCos;
    const double alpha = sinHalf * cosHalf * invQ;  // sin(w0) / (2 q)
    const double scale = 1.0 / (1.0 + alpha);    // 1 / a0
    Biquad c;
    c.b0 = static_cast<float>(oneMinusCos * 0.5 * scale);
    c.b1 = static_cast<float>(oneMinusCos * scale);
    c.b2 = c.b0;
    c.a1 = static_cast<float>(-2.0 * cosW * scale);
    c.a2 = static_cast<float>((1.0 - alpha) * scale);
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
    d.filterInvQ = 1.0 / d.filterQ;
    // The generator's attenuation counts 0.04 dB per unit, as the engine has always voiced
    // SoundFonts; modulators count whole centibels.
    d.attenuationCb = std::clamp(0.4 * std::clamp(gen(s, sfgen::kInitialAttenuation), 0, 1440) +
                                     off[sfgen::kInitialAttenuation],
                                 0.0, kMaxAttenuationCb);
    d.attenuationGain = std::pow(10.0, -(d.attenuationCb / 200.0 + resonanceDb / 40.0));
    d.modLfoToVolume = modulated(s, sfgen::kModLfoToVolume, -960, 960);
    d.tremoloPeakGain = centibelsToGain(std::abs(d.modLfoToVolume));
    // Equal-power pan, scaled so that the centre is unity on both sides.
    const double pan =
        std::clamp(modulated(s, sfgen::kPan, -500, 500) / 500.0 + s.panOffset, -1.0, 1.0);
    const double angle = (pan + 1.0) * kPi / 4.0;
    d.panLeft = static_cast<float>(std::sqrt(2.0) * std::cos(angle));
    d.panRight = static_cast<float>(std::sqrt(2.0) * std::sin(angle));
    s.filterCentsUsed = std::numeric_limits<double>::quiet_NaN();  // Q may have moved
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
    s.filter = SoundFontFilterState{};
    s.levelLeft = s.levelRight = 0.0f;
    v.soundFontModel = true;
}

namespace {

#if defined(__SSE2__)
// Four outputs at a time of the recursion y[n] = p[n] - a1 y[n-1] - a2 y[n-2] (see
// PoleResponses): a group waits on the one before it only once.
struct PoleBlock {
    __m128 h0, h1, h2, h3, r1, r2;

    PoleBlock(float a1, float a2) {
        const PoleResponses<4> r(a1, a2);
        const float* h = r.h;
        h0 = _mm_setr_ps(h[0], h[1], h[2], h[3]);
        h1 = _mm_setr_ps(0.0f, h[0], h[1], h[2]);
        h2 = _mm_setr_ps(0.0f, 0.0f, h[0], h[1]);
        h3 = _mm_setr_ps(0.0f, 0.0f, 0.0f, h[0]);
        r1 = _mm_loadu_ps(r.s1);
        r2 = _mm_loadu_ps(r.s2);
    }

    // The four outputs for feed-forward values p, after outputs y[n-1] and y[n-2] (each
    // broadcast to all four lanes).
    __m128 outputs(__m128 p, __m128 prev1, __m128 prev2) const {
        const __m128 forced =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(h0, _mm_shuffle_ps(p, p, 0x00)),
                                  _mm_mul_ps(h1, _mm_shuffle_ps(p, p, 0x55))),
                       _mm_add_ps(_mm_mul_ps(h2, _mm_shuffle_ps(p, p, 0xAA)),
                                  _mm_mul_ps(h3, _mm_shuffle_ps(p, p, 0xFF))));
        return _mm_add_ps(forced, _mm_add_ps(_mm_mul_ps(r1, prev1), _mm_mul_ps(r2, prev2)));
    }
};

// The four source values of the frames at phase, phase + step, ... (32.32 fixed point from
// x), by the cubic of cubic(): each frame's four points load as one vector, a transpose
// turns them into the cubic's four point vectors, and the fraction's top 23 bits become a
// float in [1, 2) by their bit pattern. phase moves on by four steps.
inline __m128 interpolateFour(const float* x, uint64_t& phase, uint64_t stepFixed) {
    const __m128 half = _mm_set1_ps(0.5f), two = _mm_set1_ps(2.0f), three = _mm_set1_ps(3.0f),
                 four = _mm_set1_ps(4.0f), five = _mm_set1_ps(5.0f), one = _mm_set1_ps(1.0f);
    const uint64_t p0 = phase, p1 = p0 + stepFixed, p2 = p1 + stepFixed, p3 = p2 + stepFixed;
    __m128 a = _mm_loadu_ps(x + (p0 >> 32) - 1);
    __m128 b = _mm_loadu_ps(x + (p1 >> 32) - 1);
    __m128 c = _mm_loadu_ps(x + (p2 >> 32) - 1);
    __m128 d = _mm_loadu_ps(x + (p3 >> 32) - 1);
    _MM_TRANSPOSE4_PS(a, b, c, d);  // a: x[k-1] of the four frames, b: x[k], c: x[k+1], d: x[k+2]
    const __m128i bits = _mm_set_epi32(static_cast<int>(static_cast<uint32_t>(p3)),
                                       static_cast<int>(static_cast<uint32_t>(p2)),
                                       static_cast<int>(static_cast<uint32_t>(p1)),
                                       static_cast<int>(static_cast<uint32_t>(p0)));
    const __m128 f = _mm_sub_ps(
        _mm_castsi128_ps(_mm_or_si128(_mm_srli_epi32(bits, 9), _mm_set1_epi32(0x3F800000))), one);
    // x1 + 0.5 f (x2 - x0 + f (2 x0 - 5 x1 + 4 x2 - x3 + f (3 (x1 - x2) + x3 - x0)))
    const __m128 t3 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(three, _mm_sub_ps(b, c)), d), a);
    const __m128 t2 = _mm_sub_ps(
        _mm_add_ps(_mm_sub_ps(_mm_mul_ps(two, a), _mm_mul_ps(five, b)), _mm_mul_ps(four, c)), d);
    const __m128 t1 = _mm_sub_ps(c, a);
    const __m128 inner = _mm_add_ps(t1, _mm_mul_ps(f, _mm_add_ps(t2, _mm_mul_ps(f, t3))));
    phase = p3 + stepFixed;
    return _mm_add_ps(b, _mm_mul_ps(_mm_mul_ps(half, f), inner));
}
#endif

// Interpolates `run` frames into out, all of whose four points lie inside the sample:
// the first frame at `position`, each next one `step` further. The position runs in 32.32
// fixed point from the integer frame under it, so the frames of a run share one base and
// the fraction of each is exact to 2^-32 of a frame. Returns the position after the run.
double interpolateDirect(const float* data, double position, double step, float* out, int run) {
    const double base = std::floor(position);
    const float* x = data + static_cast<int64_t>(base);
    constexpr double kOne = 4294967296.0;  // 2^32
    uint64_t phase = static_cast<uint64_t>((position - base) * kOne);
    const uint64_t stepFixed = static_cast<uint64_t>(step * kOne + 0.5);
    int j = 0;
#if defined(__SSE2__)
    for (; j + 4 <= run; j += 4) _mm_storeu_ps(out + j, interpolateFour(x, phase, stepFixed));
#endif
    for (; j < run; ++j) {
        const float* y = x + (phase >> 32);
        const float f = static_cast<float>(static_cast<uint32_t>(phase)) * (1.0f / 4294967296.0f);
        out[j] = cubic(y[-1], y[0], y[1], y[2], f);
        phase += stepFixed;
    }
    return base + static_cast<double>(phase) / kOne;
}

// Fills out[0..count) with the voice's interpolated source values from `position` on,
// advancing it by `step` a frame. Stops early, returning how many frames it wrote, when a
// sample that does not loop reaches its end. Away from the sample's edges and the loop's
// end, frames take the direct path; the frames next to them take the bounded per-point
// path, one at a time.
int interpolateSource(const SoundFontSource& src, double& position, double step, bool loop,
                      float* out, int count) {
    const float* data = src.data;
    // The direct path needs points k-1 .. k+2 inside the sample (and the loop): it holds
    // while position is at least 1 and below `limit`.
    const double limit = loop ? src.loopEnd - 2.0 : std::min(src.endFrame, src.frames - 2.0);
    int done = 0;
    while (done < count) {
        if (loop) {
            if (position >= src.loopEnd)
                position = src.loopStart + std::fmod(position - src.loopStart, src.loopLength);
        } else if (position >= src.endFrame) {
            break;
        }
        int run = 0;
        // One frame of margin under the limit keeps the fixed-point rounding inside it.
        if (position >= 1.0 && position < limit)
            run = static_cast<int>(std::min(static_cast<double>(count - done),
                                            std::floor((limit - position) / step) - 1.0));
        if (run > 0) {
            position = interpolateDirect(data, position, step, out + done, run);
            done += run;
            continue;
        }
        const int64_t k = static_cast<int64_t>(position);
        const float f = static_cast<float>(position - static_cast<double>(k));
        const int64_t ls = src.loopStartFrame, le = src.loopEndFrame;
        out[done++] = cubic(pointAt(data, k - 1, src.last, loop, ls, le),
                            pointAt(data, k, src.last, loop, ls, le),
                            pointAt(data, k + 1, src.last, loop, ls, le),
                            pointAt(data, k + 2, src.last, loop, ls, le), f);
        position += step;
    }
    return done;
}

// Low-pass over x[0..count) in place, direct form I with b1 = 2 b0 and b2 = b0:
// y[n] = p[n] - a1 y[n-1] - a2 y[n-2], with p[n] = b0 (x[n] + 2 x[n-1] + x[n-2]).
// The feed-forward part p runs apart. The recursion then takes four outputs at a time, each
// a sum of the four p values up to it (weighted by the impulse response h of the poles)
// and of the two outputs before the group (weighted by the free responses s1 and s2), so
// each group waits on the one before it only once instead of four times.
void lowPassInPlace(float* x, int count, float b0, float a1, float a2, SoundFontFilterState& st) {
    // The inputs with the two before them in front, so that the feed-forward loop carries
    // nothing from one frame to the next and vectorises.
    float in[kSoundFontControlFrames + 2];
    float p[kSoundFontControlFrames];
    in[0] = st.x2;
    in[1] = st.x1;
    std::copy(x, x + count, in + 2);
    for (int j = 0; j < count; ++j) p[j] = b0 * (in[j + 2] + 2.0f * in[j + 1] + in[j]);
    st.x2 = in[count];
    st.x1 = in[count + 1];
    float y1 = st.y1, y2 = st.y2;
    int j = 0;
#if defined(__SSE2__)
    if (count >= 4) {
        const PoleBlock k(a1, a2);
        __m128 prev1 = _mm_set1_ps(y1), prev2 = _mm_set1_ps(y2);
        for (; j + 4 <= count; j += 4) {
            const __m128 y = k.outputs(_mm_loadu_ps(p + j), prev1, prev2);
            _mm_storeu_ps(x + j, y);
            prev1 = _mm_shuffle_ps(y, y, 0xFF);
            prev2 = _mm_shuffle_ps(y, y, 0xAA);
        }
        y1 = _mm_cvtss_f32(prev1);
        y2 = _mm_cvtss_f32(prev2);
    }
#endif
    for (; j < count; ++j) {
        const float y = p[j] - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        x[j] = y;
    }
    st.y1 = y1;
    st.y2 = y2;
}

// Adds x[0..count) into the buses with gains that move linearly from their start by
// their slope a frame (the first frame already one slope on).
void mixRamped(const float* x, int count, float* left, float* right, float gainLeft,
               float slopeLeft, float gainRight, float slopeRight) {
    for (int j = 0; j < count; ++j) {
        const float step = static_cast<float>(j + 1);
        left[j] += x[j] * (gainLeft + slopeLeft * step);
        right[j] += x[j] * (gainRight + slopeRight * step);
    }
}

// How many frames from `position` on the direct path may take at once: all four points of
// each inside the sample (and the loop, while it holds), one frame of margin kept for the
// fixed-point rounding. 0 or less at an edge, where the per-point path takes over.
double directFrames(const SoundFontSource& src, double position, double step, bool loop) {
    const double limit = loop ? src.loopEnd - 2.0 : std::min(src.endFrame, src.frames - 2.0);
    if (position < 1.0 || position >= limit) return 0.0;
    return std::floor((limit - position) / step) - 1.0;
}

// One control step of len frames on the four-frame path, edges, loop wraps and fades
// included: sets ended when the sample runs out or the fade reaches silence.
void renderStepFrames(const SoundFontSource& src, double& position, double step, bool loop,
                      int len, SoundFontVoiceState& s, bool fading, float& fadeLevel,
                      float fadeStep, float slopeLeft, float slopeRight, float* left,
                      float* right, bool& ended) {
    float work[kSoundFontControlFrames];
    int made = interpolateSource(src, position, step, loop, work, len);
    if (made < len) ended = true;
    if (s.filterOn) lowPassInPlace(work, made, s.filterB0, s.filterA1, s.filterA2, s.filter);
    if (fading) {
        // A requested fade: a further linear ramp to silence, frame by frame.
        for (int j = 0; j < made; ++j) {
            fadeLevel -= fadeStep;
            if (fadeLevel <= 0.0f) {
                made = j;
                ended = true;
                break;
            }
            work[j] *= fadeLevel;
        }
    }
    mixRamped(work, made, left, right, s.levelLeft, slopeLeft, s.levelRight, slopeRight);
}

}  // namespace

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
    const double dt = 1.0 / sampleRate;
    const float fadeStep =
        static_cast<float>(dt / (isLiveChannel(v.channel) ? kLiveFadeSec : kFadeSec));
    SoundFontSource src;
    src.data = buffer.left.data();
    src.last = frames - 1;
    src.frames = static_cast<double>(frames);
    src.endFrame = std::min(v.endFrame, frames);
    src.loopStartFrame = static_cast<int64_t>(v.loopStart);
    src.loopEndFrame = static_cast<int64_t>(v.loopEnd);
    src.loopStart = static_cast<double>(src.loopStartFrame);
    src.loopEnd = static_cast<double>(src.loopEndFrame);
    src.loopLength = src.loopEnd - src.loopStart;
    const bool hasLoop = v.looping && src.loopEndFrame > src.loopStartFrame &&
                         src.loopEndFrame <= frames && src.loopStartFrame >= 0;
    const double nyquistHz = kCutoffNyquistShare * sampleRate;
    const double radiansPerHz = kPi / sampleRate;
    double position = v.position;
    float fadeLevel = v.fadeLevel;
    bool ended = false;
    const bool wide = soundFontStepWideAvailable();

    int i = 0;
    while (i < n && !ended) {
        const int len = std::min(kSoundFontControlFrames, n - i);
        if (!s.released && v.elapsedSec >= v.durationSec) {
            s.released = true;
            s.volumeEnvelope.release();
            s.modulationEnvelope.release();
        }
        // Through the volume envelope's delay the voice is silent and its sample waits, to
        // start from its first point when the delay ends, as FluidSynth plays it. A step the
        // delay covers whole moves only the envelopes, the LFOs and the time.
        if (s.volumeEnvelope.stage == EnvelopeStage::Delay && !v.fadeOut &&
            s.volumeEnvelope.times.delay - s.volumeEnvelope.inStage >= len * dt) {
            const double stepSec = len * dt;
            s.volumeEnvelope.advance(stepSec);
            s.modulationEnvelope.advance(stepSec);
            advanceLfo(s.modLfoDelay, s.modLfoPhase, s.modLfoHz, stepSec);
            advanceLfo(s.vibLfoDelay, s.vibLfoPhase, s.vibLfoHz, stepSec);
            i += len;
            v.elapsedSec += stepSec;
            continue;
        }
        // Control values at the start of the step.
        const double modEnv = s.modulationEnvelope.value;
        const double modLfo = lfoValue(s.modLfoDelay, s.modLfoPhase);
        const double vibLfo = lfoValue(s.vibLfoDelay, s.vibLfoPhase);
        const double cents = d.pitchCents + modEnv * d.modEnvToPitch + modLfo * d.modLfoToPitch +
                             vibLfo * d.vibLfoToPitch;
        if (!(cents == s.pitchCentsUsed)) {
            s.pitchCentsUsed = cents;
            s.pitchRatio = std::exp2(cents / 1200.0);
        }
        const double stepRaw = s.baseStep * pitchFactor * s.pitchRatio;
        const double step = std::isfinite(stepRaw)
                                ? std::clamp(stepRaw, kSoundFontMinStep, kSoundFontMaxStep)
                                : 1.0;
        if (s.filterOn) {
            const double fc = std::clamp(
                d.filterCents + modEnv * d.modEnvToFilter + modLfo * d.modLfoToFilter,
                kLowCutoffCents, kTopCutoffCents);
            if (!(fc == s.filterCentsUsed)) {
                s.filterCentsUsed = fc;
                const Biquad c =
                    lowPass(std::min(8.176 * std::exp2(static_cast<float>(fc * (1.0 / 1200.0))),
                                     nyquistHz),
                            d.filterInvQ, radiansPerHz);
                s.filterB0 = c.b0;
                s.filterA1 = c.a1;
                s.filterA2 = c.a2;
            }
        }
        // The level at the end of the step; the gain moves there linearly.
        const double stepSec = len * dt;
        s.volumeEnvelope.advance(stepSec);
        s.modulationEnvelope.advance(stepSec);
        advanceLfo(s.modLfoDelay, s.modLfoPhase, s.modLfoHz, stepSec);
        advanceLfo(s.vibLfoDelay, s.vibLfoPhase, s.vibLfoHz, stepSec);
        // The LFO's tremolo moves the envelope's level, which never rises above full, as
        // FluidSynth plays it: under a full envelope only the LFO's lower half is heard.
        const double tremoloCb = lfoValue(s.modLfoDelay, s.modLfoPhase) * d.modLfoToVolume;
        bool finished = s.volumeEnvelope.stage == EnvelopeStage::Finished;
        const double envelopeLevel = finished ? 0.0 : s.volumeEnvelope.level();
        const double voiceLevel = envelopeLevel * d.attenuationGain * s.gain;
        const double level =
            tremoloCb != 0.0
                ? std::min(envelopeLevel * centibelsToGain(tremoloCb), 1.0) * d.attenuationGain * s.gain
                : voiceLevel;
        // A released voice whose loudest possible level has fallen under the noise floor
        // can no longer be heard: it ends after this step's ramp to silence.
        if (s.volumeEnvelope.stage == EnvelopeStage::Release &&
            std::abs(voiceLevel) * d.tremoloPeakGain < kSoundFontNoiseFloor)
            finished = true;
        const float endLeft = finished ? 0.0f : static_cast<float>(level) * d.panLeft;
        const float endRight = finished ? 0.0f : static_cast<float>(level) * d.panRight;
        const float slopeLeft = (endLeft - s.levelLeft) / static_cast<float>(len);
        const float slopeRight = (endRight - s.levelRight) / static_cast<float>(len);

        const bool loop = hasLoop && (s.sampleMode == 1 || (s.sampleMode == 3 && !s.released));
        if (wide && !v.fadeOut && len % 8 == 0 && directFrames(src, position, step, loop) >= len) {
            position = renderSoundFontStepWide(
                src.data, position, step, len, {s.filterOn, s.filterB0, s.filterA1, s.filterA2},
                s.filter, {s.levelLeft, slopeLeft, s.levelRight, slopeRight}, busLeft + i,
                busRight + i);
        } else {
            renderStepFrames(src, position, step, loop, len, s, v.fadeOut, fadeLevel, fadeStep,
                             slopeLeft, slopeRight, busLeft + i, busRight + i, ended);
        }
        i += len;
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
