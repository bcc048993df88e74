/*
 * Builds one looped sine and three instruments that share it, differing in name and root key, then
 * saves the font through the Sf2Writer functions.
 */
#include "support/SineFont.h"

#include <cmath>

#include "support/Sf2Writer.h"

namespace veldrun {

bool writeSineFont(const std::string& path) {
    Sf2TestFont font;
    Sf2TestSample sine;
    constexpr int kPoints = 4400;  // 44 cycles of 100 points at 44 000 Hz: 440 Hz, looped
    for (int i = 0; i < kPoints; ++i)
        sine.data.push_back(int16_t(std::lround(20000.0 * std::sin(2.0 * M_PI * i / 100.0))));
    sine.loopStart = 0;
    // One past the last point; 44 whole cycles make the wrap to point 0 seamless.
    sine.loopEnd = kPoints;
    sine.sampleRate = 44000;
    sine.originalPitch = 69;
    font.samples.push_back(sine);
    const auto looped = [](int rootKey) {
        // The sample generator must come last in an instrument zone.
        return Sf2ZoneGens{gen(sf2gen::kSampleModes, 1), gen(sf2gen::kOverridingRootKey, rootKey),
                           gen(sf2gen::kSampleId, 0)};
    };
    font.instruments.push_back({"Sine", {looped(69)}});
    // A root of 57 puts key 69 twelve semitones above it, so the 440 Hz sample plays at 880 Hz.
    font.instruments.push_back({"High", {looped(57)}});
    font.instruments.push_back({"Drum", {looped(69)}});
    font.presets.push_back({"Sine", 0, 0, {{gen(sf2gen::kInstrument, 0)}}});
    font.presets.push_back({"High", 5, 0, {{gen(sf2gen::kInstrument, 1)}}});
    font.presets.push_back({"Kit", 0, 128, {{gen(sf2gen::kInstrument, 2)}}});
    return writeBytes(path, sf2FileBytes(font.lists()));
}

}  // namespace veldrun
