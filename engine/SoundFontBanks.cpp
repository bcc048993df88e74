/*
 * Records each parsed SoundFont once under its path key, and keeps banks, preset zones and listing
 * in step. Parsing and flattening come before publish, so publish checks again whether another
 * thread recorded the file or added a bank in between.
 */
#include "engine/SoundFontBanks.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "base/Limits.h"
#include "base/Text.h"

namespace veldrun {

std::string sf2FileKey(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    const std::string canonical = resolved ? resolved : path;
    // realpath allocated this buffer; when it failed the pointer is null, which free accepts.
    std::free(resolved);
    return toLowerStr(canonical);
}

bool SoundFontBanks::alreadyParsed(const std::string& key, std::string* refusal) const {
    const auto it = parsedFiles.find(key);
    if (it == parsedFiles.end()) return false;
    if (refusal != nullptr) *refusal = it->second;
    return true;
}

Sf2Publication SoundFontBanks::publish(const std::string& key, Sf2ParseResult& parsed,
                                       Sf2PresetFlattening& flattening, int flattenedForBank,
                                       std::vector<std::vector<SampleZone>>& replaced) {
    Sf2Publication result;
    // A file that could not be opened is not recorded, so a later attempt can read it.
    if (parsed.outcome == Sf2ParseOutcome::NotOpened) {
        result.refusal = parsed.reason;
        return result;
    }
    if (alreadyParsed(key, &result.refusal)) return result;
    const int bankIndex = static_cast<int>(banks.size());
    const bool accepted = parsed.outcome == Sf2ParseOutcome::Accepted;
    // Presets flattened for bank 2 do not fit once another font has taken that index and
    // banks.size() is 3. Refused fonts skip this test, since they take no index.
    if (accepted && flattening.refusal.empty() && bankIndex != flattenedForBank) {
        result.done = false;
        return result;
    }
    result.refusal = !accepted ? parsed.reason : flattening.refusal;
    parsedFiles[key] = result.refusal;
    if (!result.refusal.empty()) return result;
    banks.push_back(std::make_shared<Sf2BankFileEntry>(std::move(parsed.entry)));
    // The zones go into presetZones first, because the listing is then made from that map.
    applySf2Presets(std::move(flattening.registrations), presetZones, replaced);
    listSf2FontPresets(parsed.tables.presets, bankIndex, presetZones, presetListing);
    return result;
}

void SoundFontBanks::copyListingUnlocked(SoundFontPresetSnapshot& snapshot) const {
    for (auto it = presetListing.begin();
         it != presetListing.end() && snapshot.presets.size() < veldrun::kMaxListedPresets; ++it)
        snapshot.presets.push_back(it->second);
    const std::size_t fonts = std::min(banks.size(), veldrun::kMaxListedFonts);
    snapshot.fonts.assign(banks.begin(), banks.begin() + std::ptrdiff_t(fonts));
}

}  // namespace veldrun
