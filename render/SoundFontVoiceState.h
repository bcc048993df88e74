#pragma once
// The running state of one voice that plays with the SoundFont model: its zone's
// parameters, the values derived from them, envelopes, LFOs and filter.
#include <array>
#include <cstdint>
#include <limits>

#include "base/SoundFontParams.h"
#include "render/SoundFontEnvelope.h"

namespace veldrun {

// Generator values and modulator offsets turned into the units the voice runs in; derived
// again whenever the modulator offsets change.
struct SoundFontDerived {
    double pitchCents = 0.0;         // modulator offsets of coarse and fine tune, cents
    double modEnvToPitch = 0.0;      // cents at full envelope
    double modLfoToPitch = 0.0;      // cents at full LFO excursion
    double vibLfoToPitch = 0.0;
    double filterCents = 13500.0;    // cutoff, absolute cents
    double modEnvToFilter = 0.0;     // cents
    double modLfoToFilter = 0.0;     // cents
    double filterQ = 1.0;            // the two-pole's Q: its gain at the cutoff over DC, linear
    double filterInvQ = 1.0;         // 1 / filterQ
    double attenuationCb = 0.0;      // generator (0.4 per unit) plus modulators, centibels
    double attenuationGain = 1.0;    // linear: attenuationCb and the resonance's DC drop
    double modLfoToVolume = 0.0;     // centibels of level at full LFO excursion
    double tremoloPeakGain = 1.0;    // linear gain of the LFO's loudest excursion
    float panLeft = 1.0f;            // equal-power factors, 1 each at the centre
    float panRight = 1.0f;
};

// The low-pass filter's last two inputs and outputs (direct form I).
struct SoundFontFilterState {
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
};

struct SoundFontVoiceState {
    SoundFontParams params;
    int key = 60;         // key the keynum sources and scalings read
    int velocity = 100;   // velocity the velocity sources read
    int sampleMode = 0;   // 0 and 2: no loop; 1: loops; 3: loops until the release
    double baseStep = 1.0;  // source frames per output frame at the zone's own tuning
    float gain = 1.0f;      // the start's linear gain
    float panOffset = 0.0f; // the start's pan, -1..1, added to the zone's
    std::array<float, kSoundFontGeneratorCount> modulatorOffsets{};
    SoundFontDerived derived;
    VolumeEnvelope volumeEnvelope;
    ModulationEnvelope modulationEnvelope;
    double modLfoDelay = 0.0;  // seconds left before the LFO starts
    double modLfoHz = 8.176;
    double modLfoPhase = 0.0;  // cycles
    double vibLfoDelay = 0.0;
    double vibLfoHz = 8.176;
    double vibLfoPhase = 0.0;
    // The channel values the modulator offsets were last evaluated from; a change of any
    // evaluates them again. sourcesSeen false: not yet evaluated against the channel.
    std::array<uint8_t, 128> seenControllers{};
    uint8_t seenPressure = 0;
    uint8_t seenBendRange = 2;
    uint8_t seenBendRangeCents = 0;
    bool sourcesSeen = false;
    bool released = false;
    bool filterOn = false;  // off while the cutoff is at the top and nothing moves it
    SoundFontFilterState filter;
    // Control values computed last, reused while their inputs hold still: the pitch ratio of
    // `pitchCentsUsed`, and the low-pass coefficients of `filterCentsUsed` (b1 = 2 b0 and
    // b2 = b0 for a low-pass). NaN means "compute again".
    double pitchCentsUsed = std::numeric_limits<double>::quiet_NaN();
    double pitchRatio = 1.0;
    double filterCentsUsed = std::numeric_limits<double>::quiet_NaN();
    float filterB0 = 1.0f, filterA1 = 0.0f, filterA2 = 0.0f;
    float levelLeft = 0.0f;   // gain reached at the end of the last control step
    float levelRight = 0.0f;
};

}  // namespace veldrun
