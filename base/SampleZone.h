#pragma once
// One zone of a voice: a key and velocity range mapped to one sample.
#include <cstdint>
#include <memory>
#include <string>

#include "base/SoundFontParams.h"

namespace veldrun {

struct SampleZone {
    std::string sample;          // FLAC file name under "/Samples/", or an "@SF2:" reference
    int32_t rootKey = 60;        // key that plays the sample at its recorded pitch
    int32_t keyLow = 0;          // inclusive
    int32_t keyHigh = 127;       // inclusive
    int32_t velocityLow = 1;     // inclusive
    int32_t velocityHigh = 127;  // inclusive
    float gainDb = 0.0f;
    float tuningSemitones = 0.0f;
    float pan = 0.0f;            // -1 left .. 1 right
    int32_t sampleStart = 0;     // frames
    int32_t sampleEnd = 0;       // frames
    int32_t loopStart = 0;       // frames
    int32_t loopEnd = 0;         // frames
    float keyTracking = 1.0f;    // semitones of pitch per key step
    int32_t exclusiveGroup = 0;  // choke group
    float release = 0.32f;       // seconds
    // Flattened from a SoundFont preset: a note sounds every zone that holds it, and plays
    // at the pitch its key asks (no two-octave limit).
    bool soundFont = false;
    // A SoundFont zone's generators and modulators, which its voices synthesize from; shared
    // by the copies of the zone and never changed. Null for every other zone.
    std::shared_ptr<const SoundFontParams> soundFontParams;
};

}  // namespace veldrun
