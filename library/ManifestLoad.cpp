/*
 * Finds a voice's zones in steps that keep file reading apart from the shared maps.
 * lookUpVoiceZones only searches the maps; when it sets needsManifest, readManifestLoad reads and
 * parses the file using nothing but the load, and publishManifestLoad then puts the result in the
 * cache.
 */
#include "library/ManifestLoad.h"

#include "library/LibraryFiles.h"
#include "base/Text.h"
#include "library/ZoneParsing.h"

namespace veldrun {

namespace {

const char* matchDescription(ManifestMatch match) {
    switch (match) {
        case ManifestMatch::Similar: return "similar name";
        case ManifestMatch::Category: return "category default";
        case ManifestMatch::First: return "first manifest";
        default: return "exact name";
    }
}

}  // namespace

// Searches from cheapest to dearest: SoundFont presets, the cache under the name's own key, then
// the manifest choice. No zones and needsManifest unset means the name gives no voice. The zones
// pointer leads into the caller's maps, so it holds only while their entry stays.
VoiceZonesLookup lookUpVoiceZones(const VoiceName& name, bool drum,
                                  const ZoneListMap& sf2PresetZones,
                                  const ZoneListMap& voiceZoneCache,
                                  const std::map<std::string, std::string>& manifestPathByKey,
                                  const std::map<std::string, int32_t>& technicalTransposeByManifest,
                                  const ManifestChoice* chosen) {
    VoiceZonesLookup lookup;
    if (name.overCap) return lookup;
    if ((lookup.zones = findSf2PresetZones(name.sf2, sf2PresetZones))) return lookup;
    ManifestLoad& load = lookup.load;
    load.name = name.manifestName;
    load.key = name.manifestKey;
    if (const auto cached = voiceZoneCache.find(load.key); cached != voiceZoneCache.end()) {
        lookup.zones = &cached->second;
        return lookup;
    }
    // A caller that has already made the choice passes it in, which saves the search here.
    load.choice = chosen ? *chosen : chooseManifest(load.key, drum, manifestPathByKey);
    if (load.choice.match == ManifestMatch::None) return lookup;
    // A name without a manifest of its own shares the list of the manifest it falls back to,
    // cached under that manifest's key: names that match no manifest add nothing to the cache.
    load.key = load.choice.key;
    // The second look is needed because the key may have changed to the fallback manifest's, whose
    // list another name may have loaded.
    if (const auto cached = voiceZoneCache.find(load.key); cached != voiceZoneCache.end()) {
        lookup.zones = &cached->second;
        return lookup;
    }
    lookup.needsManifest = true;
    if (const auto listed = technicalTransposeByManifest.find(load.choice.path);
        listed != technicalTransposeByManifest.end()) {
        // Copied into the load so that readManifestLoad needs no access to the shared map.
        load.listed = true;
        load.listedTranspose = listed->second;
    }
    return lookup;
}

void readManifestLoad(ManifestLoad& load) {
    std::string text;
    load.read = readWholeFile(load.choice.path, text, load.reason);
    if (!load.read) return;
    load.zones = parseManifestZones(text);
    std::map<std::string, int32_t> listed;
    // Rebuilds a map of at most one entry; a listed transpose of 0 stays distinct from no listing.
    if (load.listed) listed[load.choice.path] = load.listedTranspose;
    applyTechnicalTranspose(load.zones, technicalTransposeFor(text, load.choice.path, listed));
}

std::string manifestFallbackMessage(const ManifestLoad& load) {
    if (load.choice.match == ManifestMatch::Exact) return {};
    return "voice \"" + load.name + "\" has no manifest of its own; using " + load.choice.path +
           " (" + matchDescription(load.choice.match) + ")";
}

// An entry already there is kept and returned, and the new zones are dropped without a report. An
// empty list is cached too, so its message is not repeated while the entry stays. load.read is not
// looked at, so callers must check it first.
const std::vector<SampleZone>& publishManifestLoad(
    ManifestLoad&& load, ZoneListMap& voiceZoneCache,
    const std::function<void(const std::string&)>& report) {
    const auto [entry, added] = voiceZoneCache.try_emplace(load.key, std::move(load.zones));
    if (added && entry->second.empty())
        report("manifest " + load.choice.path + " holds no zone with a sample");
    return entry->second;
}

}  // namespace veldrun
