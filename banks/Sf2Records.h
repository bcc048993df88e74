#pragma once
// SoundFont 2 table records, read little-endian field by field from the "pdta" list.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace veldrun {

struct Sf2Phdr {  // 38 bytes, chunk "phdr"
    std::array<char, 20> achPresetName{};
    uint16_t wPreset = 0;
    uint16_t wBank = 0;
    uint16_t wPresetBagNdx = 0;
    uint32_t dwLibrary = 0;
    uint32_t dwGenre = 0;
    uint32_t dwMorphology = 0;
};

struct Sf2Bag {  // 4 bytes, chunks "pbag" and "ibag"
    uint16_t wGenNdx = 0;
    uint16_t wModNdx = 0;
};

struct Sf2Gen {  // 4 bytes, chunks "pgen" and "igen"
    uint16_t sfGenOper = 0;
    uint16_t genAmount = 0;  // signed, unsigned or a (low byte, high byte) range
};

struct Sf2Mod {  // 10 bytes, chunks "pmod" and "imod"
    uint16_t sfModSrcOper = 0;
    uint16_t sfModDestOper = 0;
    int16_t modAmount = 0;
    uint16_t sfModAmtSrcOper = 0;
    uint16_t sfModTransOper = 0;
};

struct Sf2Inst {  // 22 bytes, chunk "inst"
    std::array<char, 20> achInstName{};
    uint16_t wInstBagNdx = 0;
};

struct Sf2Shdr {  // 46 bytes, chunk "shdr"
    std::array<char, 20> achSampleName{};
    uint32_t dwStart = 0;       // in 16-bit values from the start of the smpl data
    uint32_t dwEnd = 0;         // exclusive
    uint32_t dwStartloop = 0;
    uint32_t dwEndloop = 0;
    uint32_t dwSampleRate = 0;  // Hz
    uint8_t byOriginalPitch = 0;
    int8_t chPitchCorrection = 0;  // cents
    uint16_t wSampleLink = 0;
    uint16_t sfSampleType = 0;  // bit 15: ROM sample; bit 4: compressed (kSf2CompressedSample)
    // Compressed samples: where their Ogg Vorbis stream lies, in bytes from the start of the
    // "smpl" data, [streamStart, streamEnd). In the file these are dwStart and dwEnd; the
    // parser moves them here and gives dwStart..dwEnd in decoded frames instead (see
    // readSf2Headers), so that every sample's addresses read alike.
    uint32_t streamStart = 0;
    uint32_t streamEnd = 0;
};

constexpr uint16_t kSf2CompressedSample = 0x10;
// The decoded length given to a compressed sample whose stream has no complete last page
// to read it from: the zones that play it are kept, so that loading it says why it is
// refused.
constexpr uint32_t kSf2UnknownStreamFrames = 0x7FFFFFFF;

// One accepted SoundFont file; its position in the engine's bank list is its bank index.
struct Sf2BankFileEntry {
    std::string path;               // exactly as passed to the parser
    int64_t sampleDataOffset = 0;   // absolute offset of the "smpl" data; 0 until found
    uint32_t sampleDataBytes = 0;
    std::vector<Sf2Shdr> samples;   // terminal record included
};

}  // namespace veldrun
