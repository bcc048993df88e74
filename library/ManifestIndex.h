#pragma once
// The manifest index: voice names and aliases to manifest paths, built from the names of the
// manifest files of a folder and from the bank index text. Pure functions over the maps; the
// folder listing and file reading are the caller's (library/LibraryFiles.h).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "library/ManifestVoiceListing.h"

namespace veldrun {

using ManifestPathMap = std::map<std::string, std::string>;
using ManifestIntMap = std::map<std::string, int32_t>;

// The folder the manifests are listed from: jsonDir + "/Instruments" when that is a
// directory, else jsonDir itself.
std::string manifestScanFolder(const std::string& jsonDir, bool instrumentsIsDirectory);

// True for an entry name of at least 6 bytes ending in ".json" in any letter case.
bool isManifestFileName(const std::string& name);

// Adds every manifest file of the listing under its normalized name; a later entry with the
// same key replaces the earlier one.
void indexManifestFiles(const std::string& scanFolder, const std::vector<std::string>& entryNames,
                        ManifestPathMap& manifestPathByKey);

// Reads the bank index text: each entry that names an indexed manifest records its technical
// transpose (keyed by path) and adds its aliases and drum note offsets. When voices is
// given, each such entry is appended to it with the path it named.
void applyBankIndex(const std::string& text, ManifestPathMap& manifestPathByKey,
                    ManifestIntMap& technicalTransposeByManifest,
                    ManifestIntMap& drumNoteOffsetByKey,
                    std::vector<ManifestVoiceListing>* voices = nullptr);

// The "name" of the bank index's first entry (what the live keyboard plays when a MIDI
// keyboard is plugged in and no voice was chosen); empty when there is none.
std::string firstBankIndexVoice(const std::string& text);

// True for a sample cache key that names a file sample (anything not an "@SF2:" reference);
// these are dropped when the manifest folder changes.
bool isFileSampleKey(const std::string& key);

}  // namespace veldrun
