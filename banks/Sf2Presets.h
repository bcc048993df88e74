#pragma once
// Flattening SoundFont presets into voice zones and registering them by key.
// Pure functions over the tables of one parse; every index is checked against its table.
#include <map>
#include <string>
#include <vector>

#include "banks/Sf2Parser.h"
#include "library/JsonZoneSpec.h"

// The zones of preset record presetIndex (which must have a following record), in bag
// order; the zones refer to their samples as "@SF2:" + bankIndex + ":" + sample index.
std::vector<JsonZoneSpec> flattenSf2Preset(const Sf2Tables& tables,
                                           const std::vector<Sf2Shdr>& samples,
                                           size_t presetIndex, int bankIndex);

// The preset name: the bytes up to the first NUL, trimmed.
std::string sf2PresetName(const Sf2Phdr& preset);

// One zone list to register under key: replacing what is there, or only when it is absent.
struct Sf2PresetRegistration {
    std::string key;
    std::vector<JsonZoneSpec> zones;
    bool replaces = true;
};

// The registrations of every preset but the terminal record, in the order they apply: each
// non-empty zone list under "sf2_<bank>_<program>" and its "sf2_mel_" or "sf2_drum_" name
// key. Touches no map, so it can run before the font is published.
std::vector<Sf2PresetRegistration> flattenSf2Presets(const Sf2Tables& tables,
                                                     const std::vector<Sf2Shdr>& samples,
                                                     int bankIndex);

// Applies registrations in order.
void applySf2Presets(std::vector<Sf2PresetRegistration>&& registrations,
                     std::map<std::string, std::vector<JsonZoneSpec>>& presetZones);

// flattenSf2Presets applied to presetZones.
void registerSf2Presets(const Sf2Tables& tables, const std::vector<Sf2Shdr>& samples,
                        int bankIndex,
                        std::map<std::string, std::vector<JsonZoneSpec>>& presetZones);
