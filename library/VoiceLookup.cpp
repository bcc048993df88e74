#include "library/VoiceLookup.h"

#include <string.h>

namespace veldrun {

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
