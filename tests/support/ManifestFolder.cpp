/*
 * Runs the manifest steps of the library in order, without an engine. A folder is first indexed
 * into three maps; a voice is then looked up in the presets, the cache and that index, and its
 * manifest is read and published only when the lookup asks for it.
 */
#include "support/ManifestFolder.h"

#include "library/ManifestFolderIndex.h"

namespace veldrun {

ManifestFolderIndex indexManifestFolder(const std::string& folder) {
    ManifestIndexMaps maps;
    std::string problem;
    // The problem text is not passed on; callers see only the maps.
    readManifestIndex(folder, maps, problem);
    return {std::move(maps.manifestPathByKey), std::move(maps.technicalTransposeByManifest),
            std::move(maps.drumNoteOffsetByKey)};
}

const std::vector<SampleZone>* loadVoiceZones(const std::string& voiceName, bool drum,
                                                const ManifestFolderIndex& index,
                                                const ZoneListMap& presetZones,
                                                ZoneListMap& zoneCache, ManifestLoad* read) {
    VoiceZonesLookup lookup = lookUpVoiceZones(readVoiceName(voiceName), drum, presetZones, zoneCache,
                                               index.manifestPathByKey,
                                               index.technicalTransposeByManifest);
    if (!lookup.needsManifest) return lookup.zones;
    readManifestLoad(lookup.load);
    // Copied before the check, so the caller also sees a failed read, and before the move below
    // empties the load.
    if (read) *read = lookup.load;
    if (!lookup.load.read) return nullptr;
    return &publishManifestLoad(std::move(lookup.load), zoneCache, [](const std::string&) {});
}

}  // namespace veldrun
