/*
 * Adds a SoundFont in three steps: parse, flatten, register. An empty string means success,
 * otherwise the reason comes back.
 */
#include "support/Sf2Fonts.h"

#include "banks/Sf2Parser.h"
#include "banks/Sf2Presets.h"

namespace veldrun {

std::string Sf2FontSet::add(const std::string& path) {
    Sf2ParseResult parsed = readSf2Headers(path);
    if (parsed.outcome != Sf2ParseOutcome::Accepted) return parsed.reason;
    // The position the bank takes once pushed below. Both refusals return before that, leaving the
    // set unchanged.
    const int bankIndex = static_cast<int>(banks.size());
    Sf2PresetFlattening flattening =
        flattenSf2Presets(parsed.tables, parsed.entry.samples, bankIndex);
    if (!flattening.refusal.empty()) return flattening.refusal;
    banks.push_back(std::make_shared<Sf2BankFileEntry>(std::move(parsed.entry)));
    std::vector<std::vector<SampleZone>> replaced;
    applySf2Presets(std::move(flattening.registrations), presetZones, replaced);
    return "";
}

}  // namespace veldrun
