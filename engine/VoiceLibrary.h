#pragma once
// The voice library of the manifest folder: its index (manifest paths, transposes and drum
// offsets by voice key), the zone lists of the manifests read so far, and its voice list.
//
// Threads: command threads index a folder (SET_JSON_DIR, reading without the lock and
// swapping under it) and read manifests without the lock, publishing them under it; command
// threads resolve notes from it; connection threads copy the voice list. Every member is
// guarded by the engine mutex; the audio thread never reads it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/SampleZone.h"
#include "library/ManifestFolderIndex.h"
#include "library/ManifestVoiceListing.h"

namespace veldrun {

struct VoiceLibrary {
    // Under the mutex: maps becomes the index, and maps takes the old one (for the caller to
    // free once the mutex is released). The zone cache is left as it is.
    void swapIndex(ManifestIndexMaps& maps);

    std::string jsonDir;  // the manifest folder
    std::map<std::string, std::string> manifestPathByKey;
    std::map<std::string, int32_t> technicalTransposeByManifest;
    std::map<std::string, int32_t> drumNoteOffsetByKey;
    // An immutable copy of manifestPathByKey, replaced whole with it: a command takes a
    // reference under the mutex and searches it for a name's fallback with the mutex
    // released (chooseManifest grows with the index).
    std::shared_ptr<const std::map<std::string, std::string>> manifestKeys =
        std::make_shared<const std::map<std::string, std::string>>();
    // The zones of every manifest read, by manifest key.
    std::map<std::string, std::vector<SampleZone>> voiceZoneCache;
    // Bumped by every manifest folder change: a read that started under an older value
    // publishes nothing.
    uint64_t generation = 0;
    // The voices of the manifest folder, in library order; replaced whole by a folder change
    // (never changed in place, so a reader may keep its reference without the mutex).
    std::shared_ptr<const ManifestVoiceList> manifestVoices;
};

}  // namespace veldrun
