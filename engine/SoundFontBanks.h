#pragma once
// The SoundFont banks: the fonts read, the zone lists of their presets, the files already
// parsed, and the font each preset plays from.
//
// Threads: start-up and command threads publish (SET_SF2_DIR's scan, reading without the
// lock and publishing under it); command threads resolve notes and samples from it;
// connection threads copy from it for LIST_PRESETS and STATUS. Every member is guarded by
// the engine mutex; the audio thread never reads it (a voice holds its own sample).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "banks/Sf2Parser.h"
#include "banks/Sf2PresetListing.h"
#include "banks/Sf2Presets.h"
#include "banks/Sf2Records.h"
#include "base/SampleZone.h"
#include "engine/EngineSnapshots.h"

namespace veldrun {

// What SoundFontBanks::publish did with one parse.
struct Sf2Publication {
    // false: nothing was recorded, as the presets were flattened for another bank index than
    // the font would get; the caller flattens again for banks.size() and publishes anew.
    bool done = true;
    std::string refusal;  // set: the font was not loaded, for this reason
};

struct SoundFontBanks {
    // Under the mutex: the file known by key (sf2FileKey) was parsed already; when it was
    // refused then, refusal (when given) gets why.
    bool alreadyParsed(const std::string& key, std::string* refusal = nullptr) const;
    // Under the mutex: records one parse of a file known by key, whose presets were
    // flattened for bank index flattenedForBank. A file another scan recorded meanwhile is
    // left as that scan recorded it. The zone lists the font's presets replace are moved into
    // replaced (reserved by the caller), to be freed once the mutex is released.
    Sf2Publication publish(const std::string& key, Sf2ParseResult& parsed,
                           Sf2PresetFlattening& flattening, int flattenedForBank,
                           std::vector<std::vector<SampleZone>>& replaced);
    // Under the mutex: the first kMaxListedPresets presets and kMaxListedFonts fonts into
    // snapshot, whose lists the caller reserved for them (nothing is allocated here).
    void copyListingUnlocked(SoundFontPresetSnapshot& snapshot) const;

    // The fonts by bank index; never removed or renumbered (sample references carry it).
    std::vector<std::shared_ptr<Sf2BankFileEntry>> banks;
    // Every preset's zones, by preset key.
    std::map<std::string, std::vector<SampleZone>> presetZones;
    // The files parsed, by sf2FileKey, each at most once per process: "" for a font taken,
    // else why it was refused, so that naming it again says why again.
    std::map<std::string, std::string> parsedFiles;
    // The preset each bank:program key plays (the font that won it), by sf2PresetListingKey.
    std::map<uint32_t, Sf2PresetListing> presetListing;
};

// The key a SoundFont file is known by: its canonical path (links, "." and ".." resolved,
// so that one font reached through two spellings is one bank), lower-cased as paths have
// always been compared; the text itself when it cannot be resolved. Touches the file system:
// never under the mutex.
std::string sf2FileKey(const std::string& path);

}  // namespace veldrun
