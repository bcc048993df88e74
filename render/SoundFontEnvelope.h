#pragma once
// Audio path: the two envelopes of a SoundFont voice, advanced a control step at a time.
#include <cstdint>

namespace veldrun {

enum class EnvelopeStage : uint8_t { Delay, Attack, Hold, Decay, Sustain, Release, Finished };

// Stage times in seconds; sustain is an attenuation in centibels for the volume envelope
// (0 full level .. 1440) and a level 0..1 for the modulation envelope.
struct EnvelopeTimes {
    double delay = 0.0;
    double attack = 0.0;
    double hold = 0.0;
    double decay = 0.0;
    double sustain = 0.0;
    double release = 0.0;
};

// The volume envelope: the attack rises linearly in amplitude; decay and release move
// linearly in centibels at 1000 cB (100 dB) per stage time, the decay down to the sustain
// attenuation. At 960 cB or more of attenuation after the attack the voice is inaudible
// and the envelope finishes.
struct VolumeEnvelope {
    EnvelopeTimes times;
    EnvelopeStage stage = EnvelopeStage::Delay;
    double inStage = 0.0;      // seconds in the current stage
    double attenuation = 0.0;  // centibels, after the attack
    double amplitude = 0.0;    // linear, during delay and attack

    static constexpr double kSilentCb = 960.0;

    void advance(double dt);
    void release();
    double level() const;  // linear amplitude now
};

// The modulation envelope: the same stages over a 0..1 value. Its attack is convex, as the
// format gives it (quick to rise, so that in cents of pitch or cutoff it is nearly linear
// in hertz; FluidSynth plays it so); the decay and release are linear, each covering the
// full scale in its stage time.
struct ModulationEnvelope {
    EnvelopeTimes times;
    EnvelopeStage stage = EnvelopeStage::Delay;
    double inStage = 0.0;
    double rise = 0.0;  // the attack's linear progress, 0..1
    double value = 0.0;

    void advance(double dt);
    void release();
};

}  // namespace veldrun
