#include "library/VoiceLookup.h"

#include <string.h>

#include "base/SoundFontKeys.h"
#include "base/Text.h"

namespace veldrun {

Sf2VoiceReference parseSf2VoiceReference(const std::string& voiceName) {
    Sf2VoiceReference ref;
    if (voiceName.rfind("SF2:", 0) != 0 && voiceName.rfind("sf2:", 0) != 0) return ref;
    ref.isReference = true;
    const std::string rest = voiceName.substr(4);
    const std::vector<std::string> fields = splitPipe(rest, ':');
    ref.bank = leadingInt32(fields[0]);
    ref.preset = fields.size() >= 2 ? leadingInt32(fields[1]) : 0;
    ref.presetName = fields.size() >= 3 ? fields[2] : rest;
    const std::string nameKey = normalizeKey(ref.presetName);
    if (ref.bank < 126) {
        // Banks 112..125 are read as variations of bank 0.
        const int32_t bank = ref.bank < 112 ? ref.bank : 0;
        ref.candidateKeys = {sf2PresetKey(bank, ref.preset), sf2PresetKey(0, ref.preset),
                             sf2MelodicNameKey(nameKey)};
    } else {
        ref.candidateKeys = {sf2PresetKey(128, ref.preset), sf2DrumNameKey(nameKey),
                             sf2PresetKey(128, 0)};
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
