#pragma once
// Reading the index of one manifest folder: its manifest files by voice key, and what its
// bank index adds (aliases, technical transposes, drum note offsets, the voice list).
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "library/ManifestVoiceListing.h"

namespace veldrun {

// The index of one manifest folder, read without the lock and swapped in under it.
struct ManifestIndexMaps {
    std::map<std::string, std::string> manifestPathByKey;
    // An immutable copy of manifestPathByKey, shared so that a name's fallback can be searched
    // without holding the lock that guards the maps.
    std::shared_ptr<const std::map<std::string, std::string>> manifestKeys =
        std::make_shared<const std::map<std::string, std::string>>();
    std::map<std::string, int32_t> technicalTransposeByManifest;
    std::map<std::string, int32_t> drumNoteOffsetByKey;
    std::shared_ptr<const ManifestVoiceList> voices = std::make_shared<const ManifestVoiceList>();
};

// Lists the manifests of folder and reads its bank index into maps, with the shared copy of
// the keys. File I/O: never under the engine mutex. A bank index that is there but cannot
// be read (not a regular file, too large) is named in problem; a folder without one is not a
// problem.
void readManifestIndex(const std::string& folder, ManifestIndexMaps& maps, std::string& problem);

}  // namespace veldrun
