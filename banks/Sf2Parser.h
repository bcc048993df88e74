#pragma once
// Reading one SoundFont file's header tables (control side: file I/O and allocation).
// Touches no engine state: the engine decides what to record from the result.
#include <string>
#include <vector>

#include "banks/Sf2Records.h"

namespace veldrun {

// The "pdta" tables a preset registration needs; they live for one parse only.
struct Sf2Tables {
    std::vector<Sf2Phdr> presets;
    std::vector<Sf2Bag> presetBags;
    std::vector<Sf2Gen> presetGens;
    std::vector<Sf2Mod> presetMods;
    std::vector<Sf2Inst> instruments;
    std::vector<Sf2Bag> instrumentBags;
    std::vector<Sf2Gen> instrumentGens;
    std::vector<Sf2Mod> instrumentMods;
};

enum class Sf2ParseOutcome {
    NotOpened,    // the file did not open: nothing to record, a later scan retries it
    NotAccepted,  // opened, but not a usable SoundFont
    Accepted,     // entry and tables are filled
};

struct Sf2ParseResult {
    Sf2ParseOutcome outcome = Sf2ParseOutcome::NotOpened;
    Sf2BankFileEntry entry;  // path, sample data location and sample headers
    Sf2Tables tables;
    std::string reason;  // why the file was not opened or not accepted
};

// Walks the RIFF "sfbk" chunks of the file at path and reads its header tables; the
// sample data is located, not read (of a compressed sample, only its stream's last page,
// which gives its decoded length: see Sf2Shdr::streamStart).
Sf2ParseResult readSf2Headers(const std::string& path);

}  // namespace veldrun
