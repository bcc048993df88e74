#pragma once
// Copies of engine state taken for the query words: filled under the engine mutex, bounded
// by named caps, and formatted by commands/ with the mutex released.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "banks/Sf2PresetListing.h"
#include "banks/Sf2Records.h"
#include "engine/AudioMeters.h"

namespace veldrun {

struct SoundFontPresetSnapshot {
    std::vector<Sf2PresetListing> presets;                // by bank, then program
    std::vector<std::shared_ptr<Sf2BankFileEntry>> fonts;  // by font index (the first ones)
};

struct EngineStatusSnapshot {
    double sampleRate = 0.0;        // Hz
    int periodFrames = 0;
    std::string audioOutput;        // backend and device
    AudioMeterReadings meters;      // the window since the previous STATUS
    uint64_t deviceLatePeriods = 0; // periods the output could not deliver in time, in all
    int activeVoices = 0;
    std::size_t samplesCached = 0;
    uint64_t sampleBytes = 0;       // decoded sample memory of the cache
    std::size_t fonts = 0;
    std::size_t manifestVoices = 0;
    bool patternPlaying = false;
    double patternPositionTicks = 0.0;
    double patternLengthTicks = 0.0;
    double uptimeSeconds = 0.0;
};

}  // namespace veldrun
