#include "support/ManifestFolder.h"

#include "library/LibraryFiles.h"

namespace veldrun {

ManifestFolderIndex indexManifestFolder(const std::string& folder) {
    ManifestFolderIndex index;
    const std::string scanFolder =
        manifestScanFolder(folder, isDirectoryPath(folder + "/Instruments"));
    std::vector<std::string> entries;
    if (folder.empty() || !listFolderEntries(scanFolder, entries)) return index;
    indexManifestFiles(scanFolder, entries, index.manifestPathByKey);
    std::string text;
    std::string reason;
    if (readWholeFile(folder + "/bank-index.json", text, reason))
        applyBankIndex(text, index.manifestPathByKey, index.technicalTransposeByManifest,
                       index.drumNoteOffsetByKey);
    return index;
}

const std::vector<SampleZone>* loadVoiceZones(const std::string& voiceName, bool drum,
                                                const ManifestFolderIndex& index,
                                                const ZoneListMap& presetZones,
                                                ZoneListMap& zoneCache, ManifestLoad* read) {
    VoiceZonesLookup lookup = lookUpVoiceZones(voiceName, drum, presetZones, zoneCache,
                                               index.manifestPathByKey,
                                               index.technicalTransposeByManifest);
    if (!lookup.needsManifest) return lookup.zones;
    readManifestLoad(lookup.load);
    if (read) *read = lookup.load;
    if (!lookup.load.read) return nullptr;
    return &publishManifestLoad(std::move(lookup.load), zoneCache, [](const std::string&) {});
}

}  // namespace veldrun
