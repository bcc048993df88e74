#pragma once
// What LIST_PRESETS shows of a registered SoundFont preset: which font plays a
// bank:program key, under which name. Fixed-size, so copying one allocates nothing.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "banks/Sf2Records.h"
#include "base/SampleZone.h"

namespace veldrun {

struct Sf2PresetListing {
    uint16_t bank = 0;
    uint16_t program = 0;
    std::array<char, 21> name{};  // NUL-terminated, at most the 20 bytes of the record
    int32_t fontIndex = 0;        // position of the font in the engine's bank list
};

// The listing key of bank:program; ordered by bank, then program.
inline uint32_t sf2PresetListingKey(uint16_t bank, uint16_t program) {
    return (uint32_t(bank) << 16) | program;
}

// Under the engine mutex, after the presets of font fontIndex are registered in
// presetZones: every bank:program key whose zones now come from that font lists it under
// the name of its preset record (the last record of the key when a font repeats one).
void listSf2FontPresets(const std::vector<Sf2Phdr>& presets, int fontIndex,
                        const std::map<std::string, std::vector<SampleZone>>& presetZones,
                        std::map<uint32_t, Sf2PresetListing>& listing);

}  // namespace veldrun
