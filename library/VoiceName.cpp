/*
 * Turns the text of a voice name into the record that the preset and manifest lookups share. The
 * cap is tested before any parsing, then a reference is split into fields and candidate keys. The
 * manifest key comes last, because it depends on whether a reference was found.
 */
#include "library/VoiceName.h"

#include "base/Limits.h"
#include "base/SoundFontKeys.h"
#include "base/Text.h"

namespace veldrun {

namespace {

constexpr std::size_t kReferencePrefixBytes = 4;  // "SF2:" or "sf2:"

Sf2VoiceReference readSf2VoiceReference(const std::string& voiceName) {
    Sf2VoiceReference ref;
    if (!isSoundFontVoiceName(voiceName)) return ref;
    ref.isReference = true;
    const std::string rest = voiceName.substr(kReferencePrefixBytes);
    // "SF2:8:5:Piano" gives bank 8, preset 5 and "Piano"; "SF2:8" gives preset 0 and the name "8".
    const std::vector<std::string> fields = splitPipe(rest, ':');
    ref.bank = leadingInt32(fields[0]);
    ref.preset = fields.size() >= 2 ? leadingInt32(fields[1]) : 0;
    ref.presetName = fields.size() >= 3 ? fields[2] : rest;
    const std::string nameKey = normalizeKey(ref.presetName);
    if (ref.bank < 126) {
        // Banks 112..125 are read as variations of bank 0.
        const int32_t bank = ref.bank < 112 ? ref.bank : 0;
        // Bank 8, preset 5 tries that variation, then bank 0, preset 5, then the name. For bank 0
        // the first two keys are equal, which only repeats a lookup.
        ref.candidateKeys = {sf2PresetKey(bank, ref.preset), sf2PresetKey(0, ref.preset),
                             sf2MelodicNameKey(nameKey)};
    } else {
        // The name comes before kit 0, so a kit matching by name wins over the default.
        ref.candidateKeys = {sf2PresetKey(128, ref.preset), sf2DrumNameKey(nameKey),
                             sf2PresetKey(128, 0)};
    }
    return ref;
}

}  // namespace

bool isSoundFontVoiceName(const std::string& voiceName) {
    // Searching backwards from 0 can match only at the start, so the rest of the name is not
    // scanned.
    return voiceName.rfind("SF2:", 0) == 0 || voiceName.rfind("sf2:", 0) == 0;
}

std::string soundFontVoiceName(int bank, int program, const std::string& name) {
    return "SF2:" + std::to_string(bank) + ":" + std::to_string(program) + ":" + name;
}

VoiceName readVoiceName(const std::string& text) {
    VoiceName name;
    name.textBytes = text.size();
    name.overCap = text.size() > kMaxVoiceNameBytes;
    if (name.overCap) return name;
    name.text = text;
    name.sf2 = readSf2VoiceReference(text);
    name.manifestName = name.sf2.isReference ? name.sf2.presetName : text;
    name.manifestKey = normalizeKey(name.manifestName);
    return name;
}

std::string voiceNameCapProblem(const VoiceName& name) {
    return "voice name of " + std::to_string(name.textBytes) +
           " bytes not resolved: longer than " + std::to_string(kMaxVoiceNameBytes);
}

}  // namespace veldrun
