#pragma once
// The voices of a manifest folder as LIST_VOICES shows them: one per manifest file, first
// those the bank index names (in its order, by the first entry naming each file), then the
// files it does not name (in key order, named after the file).
#include <map>
#include <string>
#include <vector>

namespace veldrun {

struct ManifestVoiceListing {
    std::string name;         // the bank index "name", or the file name without ".json"
    std::string displayName;  // from the bank index; empty when it has none
    std::string voiceType;    // from the bank index; empty when it has none
    std::string path;         // the manifest file
};

using ManifestVoiceList = std::vector<ManifestVoiceListing>;

// The voices, at most maxVoices of them. fileKeys maps each manifest file's key to its path
// (the index before the bank index added aliases); bankEntries are the bank index entries
// that named a manifest, in file order, each with the path it resolved to.
ManifestVoiceList listManifestVoices(const std::map<std::string, std::string>& fileKeys,
                                     const std::vector<ManifestVoiceListing>& bankEntries,
                                     std::size_t maxVoices);

// The first "category" of a manifest's text, or empty (also when it cannot be read).
// Reads the file: never under the engine mutex.
std::string readManifestCategory(const std::string& path);

}  // namespace veldrun
