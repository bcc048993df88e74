#pragma once
// Live keyboard settings, written by LIVE_CFG and read by RAW_MIDI.
#include <cstdint>
#include <string>

#include "library/VoiceName.h"

namespace veldrun {

struct LiveKeyboardConfig {
    bool enabled = false;
    bool splitEnabled = true;         // note-ons at or below splitPoint are silent
    int32_t splitPoint = 59;          // 0..127
    int32_t transpose = 0;            // -24..24 semitones
    int32_t velocityCurve = 0;        // 0 linear, 1 soft, 2 hard, 3 fixed
    int32_t fixedVelocity = 100;      // 1..127
    bool mainEnabled = true;
    // The parts' voices, read once when chosen; an empty name keeps a part silent.
    VoiceName mainVoice = readVoiceName("Factory_RhodesEP");
    float mainVolume = 1.0f;          // 0..2.5
    int32_t mainOctave = 0;           // -4..4
    bool layerEnabled = false;
    VoiceName layerVoice = readVoiceName("Factory_SymphStrings1");
    float layerVolume = 0.85f;        // 0..2.5
    int32_t layerOctave = 0;          // -4..4
};

}  // namespace veldrun
