/*
 * Builds and reads the text keys of SoundFont presets and samples. The writer and the reader of
 * sample texts share one prefix constant, so what one produces the other accepts.
 */
#include "base/SoundFontKeys.h"

#include <vector>

#include "base/Text.h"

namespace veldrun {

namespace {
constexpr char kSamplePrefix[] = "@SF2:";
// The terminating zero is not counted, which leaves 5 bytes.
constexpr std::size_t kSamplePrefixBytes = sizeof(kSamplePrefix) - 1;
}  // namespace

std::string sf2PresetKey(int64_t bank, int64_t program) {
    return "sf2_" + std::to_string(bank) + "_" + std::to_string(program);
}

std::string sf2MelodicNameKey(const std::string& nameKey) { return "sf2_mel_" + nameKey; }

std::string sf2DrumNameKey(const std::string& nameKey) { return "sf2_drum_" + nameKey; }

std::string sf2SampleText(int64_t fontIndex, int64_t sampleIndex) {
    return sf2FontSamplePrefix(fontIndex) + std::to_string(sampleIndex);
}

std::string sf2FontSamplePrefix(int64_t fontIndex) {
    // The closing colon keeps font 1's prefix from also matching font 10's samples.
    return kSamplePrefix + std::to_string(fontIndex) + ":";
}

bool isSf2SampleText(const std::string& text) {
    return text.compare(0, kSamplePrefixBytes, kSamplePrefix) == 0;
}

bool readSf2SampleText(const std::string& text, int32_t& fontIndex, int32_t& sampleIndex) {
    if (!isSf2SampleText(text)) return false;
    // "@SF2:2:17" leaves "2:17", so font 2 and sample 17. An empty field reads as 0, and extra
    // fields are ignored.
    const std::vector<std::string> fields = splitPipe(text.substr(kSamplePrefixBytes), ':');
    if (fields.size() < 2) return false;
    fontIndex = leadingInt32(fields[0]);
    sampleIndex = leadingInt32(fields[1]);
    return true;
}

}  // namespace veldrun
