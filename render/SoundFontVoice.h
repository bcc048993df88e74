#pragma once
// Audio path: a voice that plays with the SoundFont 2.04 synthesis model: volume and
// modulation envelopes, modulation and vibrato LFOs, a resonant low-pass filter,
// modulators, sample modes and 4-point interpolation.
#include "base/VoiceStart.h"
#include "render/ActiveSampleVoice.h"
#include "base/MidiChannelState.h"
#include "render/SoundFontModulators.h"

namespace veldrun {

// Frames between two updates of the envelopes, LFOs, pitch, filter and gain; the gain
// moves linearly between updates.
constexpr int kSoundFontControlFrames = 64;
// Source frames per output frame a SoundFont voice may step, bend and modulation included.
constexpr double kSoundFontMinStep = 1.0 / 1024.0;
constexpr double kSoundFontMaxStep = 64.0;

// Sets up the model's state of v from p (v's sample, position, bounds and gate are already
// set). step is the voice's step at the zone's own tuning; outputRate in Hz.
// The modulators are evaluated against the channel's state at the voice's first block.
void startSoundFontVoice(ActiveSampleVoice& v, const VoiceStart& p, double step);

// Derives the running values of v from its generators and modulator offsets.
void deriveSoundFontValues(SoundFontVoiceState& s);

// Adds n frames of v into its channel bus, as renderVoice does for the sampler's voices.
// pitchFactor is the channel's bend for the block; channel holds the controllers, pressure
// and bend range the voice's modulators read.
void renderSoundFontVoice(ActiveSampleVoice& v, float* busLeft, float* busRight, int n,
                          double sampleRate, double pitchFactor, const MidiChannelState& channel);

}  // namespace veldrun
