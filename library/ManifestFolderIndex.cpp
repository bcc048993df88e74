/*
 * Builds the maps of one manifest folder in a fixed order: files first, then the bank index on
 * top, then the voice list and the shared key copy. An empty or unopenable folder returns early,
 * leaving maps and problem as they were.
 */
#include "library/ManifestFolderIndex.h"

#include <vector>

#include "base/Limits.h"
#include "library/LibraryFiles.h"
#include "library/ManifestIndex.h"

namespace veldrun {

void readManifestIndex(const std::string& folder, ManifestIndexMaps& maps, std::string& problem) {
    if (folder.empty()) return;
    const std::string scanFolder =
        manifestScanFolder(folder, isDirectoryPath(folder + "/Instruments"));
    std::vector<std::string> entries;
    if (!listFolderEntries(scanFolder, entries)) return;
    indexManifestFiles(scanFolder, entries, maps.manifestPathByKey);
    // Copied before applyBankIndex adds aliases, so the voice list can tell the files' own keys
    // from them.
    const std::map<std::string, std::string> fileKeys = maps.manifestPathByKey;
    std::vector<ManifestVoiceListing> bankEntries;

    std::string bankIndex;
    std::string reason;
    const std::string indexPath = folder + "/bank-index.json";
    if (pathExists(indexPath)) {
        if (readWholeFile(indexPath, bankIndex, reason))
            applyBankIndex(bankIndex, maps.manifestPathByKey, maps.technicalTransposeByManifest,
                           maps.drumNoteOffsetByKey, &bankEntries);
        else
            problem = "bank index not read (" + reason + "): " + indexPath;
    }
    maps.voices = std::make_shared<const ManifestVoiceList>(
        listManifestVoices(fileKeys, bankEntries, veldrun::kMaxListedVoices));
    // Has to come after applyBankIndex, or the shared copy would lack the aliases.
    maps.manifestKeys =
        std::make_shared<const std::map<std::string, std::string>>(maps.manifestPathByKey);
}

}  // namespace veldrun
