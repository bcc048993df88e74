#pragma once
// SoundFonts read with the banks/ functions alone and kept as the engine keeps them: the
// accepted files numbered in the order they were added, their presets registered by key.
// Lets a test check parsing, flattening and sample reads without an engine.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "banks/Sf2Records.h"
#include "base/SampleZone.h"

namespace veldrun {

struct Sf2FontSet {
    std::vector<std::shared_ptr<Sf2BankFileEntry>> banks;
    std::map<std::string, std::vector<SampleZone>> presetZones;

    // Reads the header tables of the file at path. An accepted font whose presets flatten
    // within the zone cap becomes the next bank, its presets registered in order. Returns why
    // the font was not taken; empty when it was.
    std::string add(const std::string& path);
};

}  // namespace veldrun
