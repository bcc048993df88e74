/*
 * Looks for the wanted preset in the SoundFont listing, then for ever looser matches, and returns
 * a name for the caller to resolve.
 */
#include "commands/ProgramVoice.h"

#include "banks/Sf2PresetListing.h"
#include "base/MidiChannelState.h"
#include "engine/SamplerEngine.h"
#include "library/VoiceName.h"

namespace veldrun {

namespace {

bool hasPreset(const SamplerEngine& engine, int bank, int program) {
    const auto& listing = engine.soundFonts.presetListing;
    return listing.count(sf2PresetListingKey(uint16_t(bank), uint16_t(program))) > 0;
}

std::string presetName(int bank, int program) {
    return soundFontVoiceName(bank, program, "gm");
}

}  // namespace

std::string voiceForProgramUnlocked(const SamplerEngine& engine, int bank, int program, bool drum) {
    if (drum) bank = kSoundFontDrumBank;
    if (hasPreset(engine, bank, program)) return presetName(bank, program);
    // A missing kit 25 becomes kit 0; drums end here and never reach the melodic fallbacks.
    if (drum) return hasPreset(engine, bank, 0) ? presetName(bank, 0) : std::string();
    if (hasPreset(engine, 0, program)) return presetName(0, program);
    const auto& voices = engine.library.manifestVoices;
    // The cast makes a negative program a huge index, which the size check refuses.
    if (voices && std::size_t(program) < voices->size()) return (*voices)[std::size_t(program)].name;
    return {};
}

}  // namespace veldrun
