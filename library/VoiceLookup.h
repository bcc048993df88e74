#pragma once
// Finding the zones of a read voice name (library/VoiceName.h): the preset a SoundFont
// reference asks for, and the forgiving choice of a voice manifest.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/SampleZone.h"
#include "library/VoiceName.h"

namespace veldrun {

// The first candidate whose preset list holds at least one zone, or nullptr.
const std::vector<SampleZone>* findSf2PresetZones(
    const Sf2VoiceReference& reference,
    const std::map<std::string, std::vector<SampleZone>>& sf2PresetZones);

// How a manifest was chosen for a voice key.
enum class ManifestMatch { None, Exact, Similar, Category, First };

struct ManifestChoice {
    ManifestMatch match = ManifestMatch::None;
    std::string key;   // the index key chosen
    std::string path;  // the manifest path chosen
};

// Exact key; else the first key (in key order) containing the voice key or contained in it;
// else the first key containing "drum" (drum use), "bass" (a bass name) or "piano"; else the
// first key of the index. None only when the index is empty.
ManifestChoice chooseManifest(const std::string& voiceKey, bool drum,
                              const std::map<std::string, std::string>& manifestPathByKey);

}  // namespace veldrun
