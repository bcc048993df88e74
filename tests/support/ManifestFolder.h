#pragma once
// A manifest folder indexed (readManifestIndex), and voice zones loaded, with the library/
// functions alone and kept in maps as the engine keeps them. Lets a test check the index, the manifest choice and
// the zone cache without an engine.
#include <string>
#include <vector>

#include "base/SampleZone.h"
#include "library/ManifestIndex.h"
#include "library/ManifestLoad.h"

namespace veldrun {

struct ManifestFolderIndex {
    ManifestPathMap manifestPathByKey;
    ManifestIntMap technicalTransposeByManifest;
    ManifestIntMap drumNoteOffsetByKey;
};

// The manifests of folder (of its "Instruments" folder when it has one) by key, with what its
// "bank-index.json" adds when there is one. Empty when the folder cannot be listed.
ManifestFolderIndex indexManifestFolder(const std::string& folder);

// The zones of a voice: a SoundFont preset or a cached list, else the manifest the lookup
// chooses, read and published into zoneCache. nullptr when none is found or the manifest
// cannot be read. When a manifest was read, *read receives the read (zones and all).
const std::vector<SampleZone>* loadVoiceZones(const std::string& voiceName, bool drum,
                                                const ManifestFolderIndex& index,
                                                const ZoneListMap& presetZones,
                                                ZoneListMap& zoneCache,
                                                ManifestLoad* read = nullptr);

}  // namespace veldrun
