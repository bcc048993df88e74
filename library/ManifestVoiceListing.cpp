/*
 * Two sources feed one list through a shared set of paths, so a file reached by several bank
 * entries, or by both sources, gives a single voice.
 */
#include "library/ManifestVoiceListing.h"

#include <set>

#include "library/LibraryFiles.h"
#include "base/Text.h"

namespace veldrun {

ManifestVoiceList listManifestVoices(const std::map<std::string, std::string>& fileKeys,
                                     const std::vector<ManifestVoiceListing>& bankEntries,
                                     std::size_t maxVoices) {
    ManifestVoiceList voices;
    std::set<std::string> listedPaths;
    for (const ManifestVoiceListing& entry : bankEntries) {
        // Checked before each insertion, so a maxVoices of 0 gives an empty list.
        if (voices.size() >= maxVoices) return voices;
        if (listedPaths.insert(entry.path).second) voices.push_back(entry);
    }
    for (const auto& [key, path] : fileKeys) {
        if (voices.size() >= maxVoices) return voices;
        if (!listedPaths.insert(path).second) continue;
        // Without a '/', npos + 1 wraps to 0 and the whole path is kept. "kits/a.json" gives
        // "a.json", then "a".
        std::string name = path.substr(path.find_last_of('/') + 1);
        name.resize(name.size() - 5);  // every manifest file name ends in ".json"
        voices.push_back({std::move(name), "", "", path});
    }
    return voices;
}

std::string readManifestCategory(const std::string& path) {
    std::string text;
    std::string reason;
    // The failure reason is dropped; callers see only an empty category.
    if (!readWholeFile(path, text, reason)) return {};
    return extractJsonString(text, "category", 0, std::string::npos);
}

}  // namespace veldrun
