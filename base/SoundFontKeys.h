#pragma once
// The text keys SoundFont presets and samples are known by. The banks write them when a font
// is published; the voice library and the sample cache read them. Both sides use these.
#include <cstdint>
#include <string>

namespace veldrun {

// A flattened preset's zone list by bank and program: "sf2_<bank>_<program>".
std::string sf2PresetKey(int64_t bank, int64_t program);
// The same list by its preset's name key (normalizeKey of the name): "sf2_mel_<name>" for a
// melodic bank, "sf2_drum_<name>" for the drum bank.
std::string sf2MelodicNameKey(const std::string& nameKey);
std::string sf2DrumNameKey(const std::string& nameKey);

// A zone's sample within a published font: "@SF2:<font index>:<sample index>".
std::string sf2SampleText(int64_t fontIndex, int64_t sampleIndex);
// What every sample text of one font starts with: "@SF2:<font index>:".
std::string sf2FontSamplePrefix(int64_t fontIndex);
// True when the text names a SoundFont sample ("@SF2:" first, in that case); any other
// sample text names a file.
bool isSf2SampleText(const std::string& text);
// The font and sample indices of a SoundFont sample text, each its field's leading integer
// (leadingInt32); false when the text is not one or has fewer than two fields.
bool readSf2SampleText(const std::string& text, int32_t& fontIndex, int32_t& sampleIndex);

}  // namespace veldrun
