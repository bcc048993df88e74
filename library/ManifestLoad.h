#pragma once
// Loading the zones of a manifest voice in three steps, so that the file work can run
// without the engine mutex: the lookup decides from the maps alone what the voice needs,
// the read touches only the file, the publish stores the zones in the zone cache.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/SampleZone.h"
#include "library/VoiceLookup.h"

namespace veldrun {

using ZoneListMap = std::map<std::string, std::vector<SampleZone>>;

// One manifest to read for a voice key, and what the read gave.
struct ManifestLoad {
    std::string key;   // the index key of the manifest, which the zones are cached under
    std::string name;  // the voice name as looked up (for messages)
    ManifestChoice choice;
    bool listed = false;          // the bank index gives the manifest a transpose
    int32_t listedTranspose = 0;  // that transpose, in semitones
    bool read = false;            // the file was read
    std::string reason;           // why it was not
    std::vector<SampleZone> zones;
};

// What finding the zones of a voice needs.
struct VoiceZonesLookup {
    const std::vector<SampleZone>* zones = nullptr;  // a preset or a cached list, found
    bool needsManifest = false;                          // else, when set, the read to make
    ManifestLoad load;
};

// From the maps alone: the preset a SoundFont reference asks for, a cached list, or the
// manifest chooseManifest picks for the name's manifest key (neither when no manifest is
// indexed, or the name is over the cap). A list is cached under the key of the manifest it
// was read from. chosen, when given, is chooseManifest's answer for this name over the same
// index, found beforehand: the search grows with the index, and this may run under the
// engine mutex.
VoiceZonesLookup lookUpVoiceZones(const VoiceName& name, bool drum,
                                  const ZoneListMap& sf2PresetZones,
                                  const ZoneListMap& voiceZoneCache,
                                  const std::map<std::string, std::string>& manifestPathByKey,
                                  const std::map<std::string, int32_t>& technicalTransposeByManifest,
                                  const ManifestChoice* chosen = nullptr);

// Reads and parses the chosen manifest and applies its technical transpose. File I/O only.
void readManifestLoad(ManifestLoad& load);

// The message a lookup that fell back to another manifest gives; empty for an exact match.
std::string manifestFallbackMessage(const ManifestLoad& load);

// Stores the zones of a read manifest under its key, replacing nothing that is there
// already (the same voice read twice at once); report receives the message of a manifest
// without zones. Returns the list the cache keeps.
const std::vector<SampleZone>& publishManifestLoad(
    ManifestLoad&& load, ZoneListMap& voiceZoneCache,
    const std::function<void(const std::string&)>& report);

}  // namespace veldrun
