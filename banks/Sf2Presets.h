#pragma once
// Flattening SoundFont presets into voice zones and registering them by key.
// Pure functions over the tables of one parse; every index is checked against its table.
#include <map>
#include <string>
#include <vector>

#include "banks/Sf2Parser.h"
#include "base/SampleZone.h"
#include "base/Limits.h"

namespace veldrun {

// Zones a font may still flatten into; exceeded once one more was wanted.
struct Sf2ZoneAllowance {
    size_t left = 0;
    bool exceeded = false;
};

// The zones of preset record presetIndex (which must have a following record), in bag
// order; the zones refer to their samples as sf2SampleText(bankIndex, sample index). Each
// zone made takes one from allowance; when none is left the walk stops and sets exceeded.
std::vector<SampleZone> flattenSf2Preset(const Sf2Tables& tables,
                                           const std::vector<Sf2Shdr>& samples,
                                           size_t presetIndex, int bankIndex,
                                           Sf2ZoneAllowance& allowance);

// The preset name: the bytes up to the first NUL, trimmed.
std::string sf2PresetName(const Sf2Phdr& preset);

// One zone list to register under key: replacing what is there, or only when it is absent.
struct Sf2PresetRegistration {
    std::string key;
    std::vector<SampleZone> zones;
    bool replaces = true;
};

struct Sf2PresetFlattening {
    std::vector<Sf2PresetRegistration> registrations;
    std::string refusal;  // set: the font flattens into more zones than allowed, and is refused
};

// The registrations of every preset but the terminal record, in the order they apply: each
// non-empty zone list under sf2PresetKey and its sf2MelodicNameKey or sf2DrumNameKey
// (base/SoundFontKeys.h). Touches no map, so it can run before the font is published. The zones are counted
// before any is made: past maxZones the count stops and the font is refused, so that a
// small file cannot make a huge table.
Sf2PresetFlattening flattenSf2Presets(const Sf2Tables& tables, const std::vector<Sf2Shdr>& samples,
                                      int bankIndex,
                                      size_t maxZones = veldrun::kMaxSf2ZonesPerFont);

// Applies registrations in order. The zone lists they replace are moved into replaced, for
// the caller to free once it has released the engine mutex.
void applySf2Presets(std::vector<Sf2PresetRegistration>&& registrations,
                     std::map<std::string, std::vector<SampleZone>>& presetZones,
                     std::vector<std::vector<SampleZone>>& replaced);

}  // namespace veldrun
