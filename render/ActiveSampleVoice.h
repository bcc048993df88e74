#pragma once
// One slot of the fixed voice pool.
#include <cstdint>

#include "base/DecodedSampleBuffer.h"
#include "render/SoundFontVoiceState.h"

namespace veldrun {

struct ActiveSampleVoice {
    bool active = false;        // false: the slot is free
    int channel = 1;            // 1..16
    int note = 0;               // 0 for raw sample starts
    SampleRef sample;
    double position = 0.0;      // read position, source frames
    double step = 1.0;          // source frames per output frame before bend and vibrato
    int endFrame = 0;           // playback stops when position reaches it
    bool looping = false;       // loopStart/loopEnd are valid
    double loopStart = 0.0;     // source frames
    double loopEnd = 0.0;       // source frames, exclusive
    double elapsedSec = 0.0;    // seconds since the start
    double durationSec = 0.5;   // gate
    double releaseSec = 0.25;
    float gainLeft = 0.0f;      // event gain times the left pan factor
    float gainRight = 0.0f;
    int exclusiveGroup = 0;     // 0 = none
    bool fadeOut = false;       // quick linear fade requested
    float fadeLevel = 1.0f;     // falls from 1 to 0 while fading
    uint64_t noteStartId = 0;   // shared by the voices (zones) one note started; 0 = none
    bool gmChannel = false;     // a General MIDI channel's voice (see VoiceStart)
    bool pedalHeld = false;     // its key is up, the sustain pedal keeps it sounding
    int startDelayFrames = 0;   // output frames still to wait before it sounds
    // Plays with the SoundFont model (a SoundFont zone's voice) instead of the sampler's.
    bool soundFontModel = false;
    SoundFontVoiceState soundFont;
};

}  // namespace veldrun
