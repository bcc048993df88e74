/*
 * Lists one font's presets by asking the zone map which keys that font holds now, so the listing
 * follows the registrations' outcome without repeating their replacement rules.
 */
#include "banks/Sf2PresetListing.h"

#include <algorithm>

#include "banks/Sf2Presets.h"
#include "base/SoundFontKeys.h"

namespace veldrun {

void listSf2FontPresets(const std::vector<Sf2Phdr>& presets, int fontIndex,
                        const std::map<std::string, std::vector<SampleZone>>& presetZones,
                        std::map<uint32_t, Sf2PresetListing>& listing) {
    // The zones of a font refer to their samples by its index (sf2SampleText).
    const std::string ownSamples = sf2FontSamplePrefix(fontIndex);
    for (std::size_t p = 0; p + 1 < presets.size(); ++p) {  // the last record ends the table
        const Sf2Phdr& preset = presets[p];
        const auto zones = presetZones.find(sf2PresetKey(preset.wBank, preset.wPreset));
        // The first zone speaks for the whole list, since registering replaces a key's list entire
        // and never mixes fonts. A key held by another font keeps its listed entry.
        if (zones == presetZones.end() || zones->second.empty() ||
            zones->second.front().sample.rfind(ownSamples, 0) != 0)
            continue;
        Sf2PresetListing entry;
        entry.bank = preset.wBank;
        entry.program = preset.wPreset;
        const std::string name = sf2PresetName(preset);
        // Copies at most 20 characters, so the last of the 21 zeroed bytes stays as terminator.
        std::copy_n(name.begin(), std::min(name.size(), entry.name.size() - 1), entry.name.begin());
        entry.fontIndex = fontIndex;
        listing[sf2PresetListingKey(preset.wBank, preset.wPreset)] = entry;
    }
}

}  // namespace veldrun
