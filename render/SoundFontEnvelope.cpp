/*
 * Steps a voice's volume and modulation envelopes through their stages by elapsed seconds. Both
 * advance methods loop, so one step can cross several stages: each finished stage takes its share
 * of dt and hands the rest to the next. Delay, attack and hold go through one shared helper, while
 * decay and release differ, one counting attenuation in centibels and the other a plain level.
 * Sustain holds until release() is called, and the advance calls after it run the fade to
 * Finished.
 */
#include "render/SoundFontEnvelope.h"

#include <algorithm>
#include <cmath>

#include "render/SoundFontModulators.h"

namespace veldrun {

namespace {

// Stage transitions per advance are bounded: each loop pass leaves a stage or uses up dt.
constexpr int kMaxStagePasses = 8;

// Delay, attack and hold, the same in both envelopes: `rise` is 0 through the delay, climbs
// linearly to 1 over the attack and stays there through the hold. Returns true when the
// step ends inside the current stage; otherwise dt keeps what is left and the stage moves on.
bool advanceRisingStage(EnvelopeStage& stage, double& inStage, const EnvelopeTimes& times,
                        double& rise, double& dt) {
    const double length = stage == EnvelopeStage::Delay    ? times.delay
                          : stage == EnvelopeStage::Attack ? times.attack
                                                           : times.hold;
    if (stage == EnvelopeStage::Delay) rise = 0.0;
    // A stage of zero length fails this test at once and uses no time, so the division by length
    // below is reached with a positive length.
    if (inStage + dt < length) {
        inStage += dt;
        if (stage == EnvelopeStage::Attack) rise = inStage / length;
        return true;
    }
    // Time already spent in the stage counts: with length 0.010, inStage 0.008 and dt 0.005, 0.002
    // is used and 0.003 carries over.
    dt -= length - inStage;
    inStage = 0.0;
    if (stage == EnvelopeStage::Attack) rise = 1.0;
    stage = stage == EnvelopeStage::Delay    ? EnvelopeStage::Attack
            : stage == EnvelopeStage::Attack ? EnvelopeStage::Hold
                                             : EnvelopeStage::Decay;
    return false;
}

}  // namespace

void VolumeEnvelope::advance(double dt) {
    for (int pass = 0; pass < kMaxStagePasses && dt > 0.0; ++pass) {
        switch (stage) {
            case EnvelopeStage::Delay:
            case EnvelopeStage::Attack:
            case EnvelopeStage::Hold:
                if (advanceRisingStage(stage, inStage, times, amplitude, dt)) return;
                break;
            case EnvelopeStage::Decay: {
                // Capped at the silence level, so a sustain of 1440 ends the envelope at 960
                // instead of decaying on unheard.
                const double target = std::min(times.sustain, kSilentCb);
                const double rate = 1000.0 / times.decay;  // cB per second
                // Sustain 200 with a decay of 2 s gives 500 cB per second, so 0.4 s from full
                // level. A zero decay makes the rate infinite and needed 0.
                const double needed = (target - attenuation) / rate;
                if (needed > dt) {
                    attenuation += rate * dt;
                    return;
                }
                dt -= std::max(needed, 0.0);
                attenuation = std::max(attenuation, target);
                if (attenuation >= kSilentCb) {
                    stage = EnvelopeStage::Finished;
                    return;
                }
                stage = EnvelopeStage::Sustain;
                break;
            }
            case EnvelopeStage::Sustain: return;
            case EnvelopeStage::Release:
                attenuation += 1000.0 / times.release * dt;
                if (attenuation >= kSilentCb) stage = EnvelopeStage::Finished;
                return;
            case EnvelopeStage::Finished: return;
        }
    }
}

void VolumeEnvelope::release() {
    if (stage == EnvelopeStage::Release || stage == EnvelopeStage::Finished) return;
    if (stage == EnvelopeStage::Delay || stage == EnvelopeStage::Attack) {
        // The release starts from the amplitude the attack has reached.
        if (amplitude <= 0.0) {
            stage = EnvelopeStage::Finished;
            return;
        }
        // Turns the linear amplitude into centibels so the level does not jump: 0.5 becomes about
        // 60.2. From hold onwards attenuation is already current.
        attenuation = -200.0 * std::log10(amplitude);
    }
    stage = EnvelopeStage::Release;
    inStage = 0.0;
}

double VolumeEnvelope::level() const {
    switch (stage) {
        case EnvelopeStage::Delay:
        case EnvelopeStage::Attack: return amplitude;
        case EnvelopeStage::Finished: return 0.0;
        // Hold lands here too, with attenuation still 0 and so a level of 1.
        default: return std::exp2(attenuation * (-3.321928094887362 / 200.0));  // 10^(-cB/200)
    }
}

void ModulationEnvelope::advance(double dt) {
    for (int pass = 0; pass < kMaxStagePasses && dt > 0.0; ++pass) {
        switch (stage) {
            case EnvelopeStage::Delay:
            case EnvelopeStage::Attack:
            case EnvelopeStage::Hold: {
                const bool staysInStage = advanceRisingStage(stage, inStage, times, rise, dt);
                value = convexCurve(rise);
                if (staysInStage) return;
                break;
            }
            case EnvelopeStage::Decay: {
                // Falling from 1 to a sustain of 0.4 with a decay of 2 s takes 1.2 s.
                const double needed = (value - times.sustain) * times.decay;
                if (needed > dt) {
                    value -= dt / times.decay;
                    return;
                }
                dt -= std::max(needed, 0.0);
                // A sustain above the current value leaves the value where it is, as the decay
                // never raises it.
                value = std::min(value, times.sustain);
                stage = EnvelopeStage::Sustain;
                break;
            }
            case EnvelopeStage::Sustain: return;
            case EnvelopeStage::Release:
                // Starts from whatever value was reached, so a release from 0.4 lasts 0.4 of the
                // release time.
                value -= dt / times.release;
                if (value <= 0.0) {
                    value = 0.0;
                    stage = EnvelopeStage::Finished;
                }
                return;
            case EnvelopeStage::Finished: return;
        }
    }
}

void ModulationEnvelope::release() {
    if (stage == EnvelopeStage::Release || stage == EnvelopeStage::Finished) return;
    stage = EnvelopeStage::Release;
    inStage = 0.0;
}

}  // namespace veldrun
