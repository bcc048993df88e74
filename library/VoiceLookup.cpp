#include "library/VoiceLookup.h"

#include <string.h>

#include <algorithm>
#include <limits>

#include "base/Text.h"

namespace veldrun {

namespace {

// The leading decimal integer of a field, as atoi reads it (leading blanks and a sign allowed,
// no digits give 0), saturated at the int32 range.
int32_t leadingInteger(const std::string& field) {
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (field[i] - '0'), kLimit);
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

Sf2VoiceReference parseSf2VoiceReference(const std::string& voiceName) {
    Sf2VoiceReference ref;
    if (voiceName.rfind("SF2:", 0) != 0 && voiceName.rfind("sf2:", 0) != 0) return ref;
    ref.isReference = true;
    const std::string rest = voiceName.substr(4);
    const std::vector<std::string> fields = splitPipe(rest, ':');
    ref.bank = leadingInteger(fields[0]);
    ref.preset = fields.size() >= 2 ? leadingInteger(fields[1]) : 0;
    ref.presetName = fields.size() >= 3 ? fields[2] : rest;
    const std::string preset = std::to_string(ref.preset);
    const std::string nameKey = normalizeKey(ref.presetName);
    if (ref.bank < 126) {
        // Banks 112..125 are read as variations of bank 0.
        const int32_t bank = ref.bank < 112 ? ref.bank : 0;
        ref.candidateKeys = {"sf2_" + std::to_string(bank) + "_" + preset, "sf2_0_" + preset,
                             "sf2_mel_" + nameKey};
    } else {
        ref.candidateKeys = {"sf2_128_" + preset, "sf2_drum_" + nameKey, "sf2_128_0"};
    }
    return ref;
}

const std::vector<SampleZone>* findSf2PresetZones(
    const Sf2VoiceReference& reference,
    const std::map<std::string, std::vector<SampleZone>>& sf2PresetZones) {
    if (!reference.isReference || sf2PresetZones.empty()) return nullptr;
    for (const std::string& key : reference.candidateKeys) {
        const auto found = sf2PresetZones.find(key);
        if (found != sf2PresetZones.end() && !found->second.empty()) return &found->second;
    }
    return nullptr;
}

namespace {

// Whether text holds part. glibc's memmem takes time linear in the text whatever the
// bytes, where a plain search can take the text's length times the part's: a voice name of
// repeated letters against a thousand keys starting with that letter.
bool holds(const std::string& text, const std::string& part) {
    return part.size() <= text.size() &&
           memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

}  // namespace

ManifestChoice chooseManifest(const std::string& voiceKey, bool drum,
                              const std::map<std::string, std::string>& manifestPathByKey) {
    const auto pick = [](ManifestMatch match, const auto& entry) {
        return ManifestChoice{match, entry.first, entry.second};
    };
    const auto exact = manifestPathByKey.find(voiceKey);
    if (exact != manifestPathByKey.end()) return pick(ManifestMatch::Exact, *exact);
    if (!voiceKey.empty()) {
        for (const auto& entry : manifestPathByKey)
            if (holds(entry.first, voiceKey) || holds(voiceKey, entry.first))
                return pick(ManifestMatch::Similar, entry);
    }
    if (manifestPathByKey.empty()) return {};
    const char* category = drum                                          ? "drum"
                           : voiceKey.find("bass") != std::string::npos ? "bass"
                                                                        : "piano";
    for (const auto& entry : manifestPathByKey)
        if (entry.first.find(category) != std::string::npos)
            return pick(ManifestMatch::Category, entry);
    return pick(ManifestMatch::First, *manifestPathByKey.begin());
}

}  // namespace veldrun
