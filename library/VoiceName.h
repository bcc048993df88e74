#pragma once
// A voice name read once: its length against the cap, whether it references a SoundFont
// preset (and which preset keys to try), and the name the manifests are searched by when no
// preset answers. Every step that resolves a note takes this record instead of the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veldrun {

// A SoundFont reference: "SF2:" or "sf2:" (exactly these two spellings), then
// "bank:preset:name". Any other name is a manifest voice's.
bool isSoundFontVoiceName(const std::string& voiceName);
// The reference to a preset by bank and program, with a name part for the manifests.
std::string soundFontVoiceName(int bank, int program, const std::string& name);

// The preset a SoundFont reference asks for.
struct Sf2VoiceReference {
    bool isReference = false;
    int32_t bank = 0;
    int32_t preset = 0;
    std::string presetName;                  // third field, else the whole text after the prefix
    std::vector<std::string> candidateKeys;  // preset zone list keys to try, in order
};

struct VoiceName {
    std::size_t textBytes = 0;
    // Longer than kMaxVoiceNameBytes: the name resolves as unknown, and nothing below is
    // filled, so that nothing that grows with it runs (some steps hold the engine mutex).
    bool overCap = false;
    std::string text;  // as given
    Sf2VoiceReference sf2;
    // What the manifests are searched by when no preset answers: a reference's name part,
    // else the whole name; and its lookup key (normalizeKey).
    std::string manifestName;
    std::string manifestKey;

    bool empty() const { return textBytes == 0; }
};

// Reads text as a voice name; the one place the cap is checked and a reference parsed.
// Banks 112..125 are read as variations of bank 0; a reference to bank 126 or above is a
// drum kit's (kit 0 of the drum bank when the kit is missing).
VoiceName readVoiceName(const std::string& text);

// The problem a name over the cap is reported with.
std::string voiceNameCapProblem(const VoiceName& name);

}  // namespace veldrun
