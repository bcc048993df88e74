#pragma once
// Builds SoundFont 2 files byte by byte for tests: presets, instruments and samples are
// described at a high level, the RIFF chunks come out as plain records that a test may
// edit (odd sizes, cut tables, missing chunks) before the file is written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "banks/Sf2Records.h"

namespace veldrun {

// Generator numbers the tests use.
namespace sf2gen {
constexpr uint16_t kPan = 17, kInstrument = 41, kKeyRange = 43, kVelRange = 44,
                   kInitialAttenuation = 48, kCoarseTune = 51, kFineTune = 52, kSampleId = 53,
                   kSampleModes = 54, kScaleTuning = 56, kExclusiveClass = 57,
                   kOverridingRootKey = 58, kReverbSend = 16;
}  // namespace sf2gen

// One generator; amount is the raw 16 bits (use gen(), range() to build them).
Sf2Gen gen(uint16_t oper, int amount);
Sf2Gen range(uint16_t oper, int low, int high);

using Sf2ZoneGens = std::vector<Sf2Gen>;  // the generators of one bag

struct Sf2TestPreset {
    std::string name;
    uint16_t program = 0;
    uint16_t bank = 0;
    std::vector<Sf2ZoneGens> bags;  // in file order; a first bag without instrument is global
    std::vector<std::vector<Sf2Mod>> bagMods{};  // the modulators of bag i (none past its end)
};

struct Sf2TestInstrument {
    std::string name = "Inst";
    std::vector<Sf2ZoneGens> bags;  // a first bag without sampleID is global
    std::vector<std::vector<Sf2Mod>> bagMods{};  // the modulators of bag i (none past its end)
};

struct Sf2TestSample {
    std::vector<int16_t> data;        // the sample's points
    uint32_t loopStart = 0;           // relative to the sample's first point
    uint32_t loopEnd = 0;
    uint32_t sampleRate = 44100;      // Hz
    uint8_t originalPitch = 60;
    int8_t pitchCorrection = 0;       // cents
    uint16_t sampleType = 1;          // 1 mono, 2 right, 4 left; bit 15 = ROM
    uint16_t sampleLink = 0;          // index of the other sample of a stereo pair
    // When set: the sample is compressed (type bit 4 added), "smpl" holds these bytes (an
    // Ogg Vorbis stream) instead of data, start and end are byte offsets, and the loop
    // points stay relative to the decoded sample.
    std::string compressed;
};

struct Sf2Chunk {
    std::string id;    // 4 bytes
    std::string data;  // any length; the writer pads odd sizes
    std::optional<uint32_t> declaredSize{};  // size field to write instead of data.size()
};

struct Sf2List {
    std::string type;  // "INFO", "sdta", "pdta"
    std::vector<Sf2Chunk> chunks;
};

struct Sf2TestFont {
    std::vector<Sf2TestPreset> presets;
    std::vector<Sf2TestInstrument> instruments;
    std::vector<Sf2TestSample> samples;

    // The sample headers as written (terminal "EOS" record included); each sample's data
    // is followed by 46 zero points in "smpl"; compressed streams follow one another
    // unpadded.
    std::vector<Sf2Shdr> sampleHeaders() const;
    // When set, written instead of sampleHeaders().
    std::optional<std::vector<Sf2Shdr>> headersOverride;

    // INFO, sdta and pdta lists with terminal records, ready to edit.
    std::vector<Sf2List> lists() const;
};

// Record encoders (little-endian, packed).
std::string encodePhdr(const Sf2Phdr& r);
std::string encodeBag(const Sf2Bag& r);
std::string encodeGen(const Sf2Gen& r);
std::string encodeMod(const Sf2Mod& r);
std::string encodeInst(const Sf2Inst& r);
std::string encodeShdr(const Sf2Shdr& r);

// One chunk: id, size, data and (when pad) a pad byte after odd-sized data.
std::string chunkBytes(const Sf2Chunk& c, bool pad = true);
// A whole "RIFF" "sfbk" file made of these lists (and any raw top-level bytes after them);
// pad false leaves out every pad byte, as some writers of compressed fonts do.
std::string sf2FileBytes(const std::vector<Sf2List>& lists, const std::string& trailing = "",
                         bool pad = true);
// Finds a chunk by list type and id; nullptr when absent.
Sf2Chunk* findChunk(std::vector<Sf2List>& lists, const std::string& type, const std::string& id);

// Writes bytes to path; false on failure.
bool writeBytes(const std::string& path, const std::string& bytes);
// A font with one sample (of `points` points), one instrument and one preset playing it.
Sf2TestFont simpleFont(const std::string& presetName, uint16_t bank, uint16_t program,
                       int points = 100);

}  // namespace veldrun
