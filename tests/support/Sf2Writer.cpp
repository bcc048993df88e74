/*
 * Turns a font described as presets, instruments and samples into SoundFont 2 bytes. lists() lays
 * out the sample data, then walks presets and instruments, appending fixed-size records whose
 * index fields point into the next table down: preset to bag, bag to generators and modulators.
 * sf2FileBytes() wraps those lists as one RIFF file, and size fields are worked out only then, so
 * chunks edited in between still get matching sizes unless declaredSize overrides them. Field
 * values are written as given, without checks, which lets a test produce malformed fonts.
 */
#include "support/Sf2Writer.h"

#include <cstring>
#include <fstream>

namespace veldrun {

namespace {

void put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// A shorter name is filled up with zero bytes; one of 20 bytes or more fills the field and has no
// terminator.
std::array<char, 20> name20(const std::string& name) {
    std::array<char, 20> a{};
    std::memcpy(a.data(), name.data(), std::min<size_t>(20, name.size()));
    return a;
}

}  // namespace

Sf2Gen gen(uint16_t oper, int amount) {
    // The step through int16_t keeps negative amounts in two's complement: -100 is stored as
    // 0xFF9C.
    return Sf2Gen{oper, static_cast<uint16_t>(static_cast<int16_t>(amount))};
}
Sf2Gen range(uint16_t oper, int low, int high) {
    // The low bound goes in the low byte, so it comes first in the file: keys 36 to 47 give
    // 0x2F24.
    return Sf2Gen{oper, static_cast<uint16_t>((low & 0xFF) | ((high & 0xFF) << 8))};
}

std::string encodePhdr(const Sf2Phdr& r) {
    // The explicit length keeps the zero bytes of the name. Writing field by field keeps struct
    // padding out of the record, which is 38 bytes long.
    std::string s(r.achPresetName.data(), 20);
    put16(s, r.wPreset);
    put16(s, r.wBank);
    put16(s, r.wPresetBagNdx);
    put32(s, r.dwLibrary);
    put32(s, r.dwGenre);
    put32(s, r.dwMorphology);
    return s;
}
std::string encodeMod(const Sf2Mod& r) {
    std::string s;
    put16(s, r.sfModSrcOper);
    put16(s, r.sfModDestOper);
    put16(s, static_cast<uint16_t>(r.modAmount));
    put16(s, r.sfModAmtSrcOper);
    put16(s, r.sfModTransOper);
    return s;
}

std::string encodeBag(const Sf2Bag& r) {
    std::string s;
    put16(s, r.wGenNdx);
    put16(s, r.wModNdx);
    return s;
}
std::string encodeGen(const Sf2Gen& r) {
    std::string s;
    put16(s, r.sfGenOper);
    put16(s, r.genAmount);
    return s;
}
std::string encodeInst(const Sf2Inst& r) {
    std::string s(r.achInstName.data(), 20);
    put16(s, r.wInstBagNdx);
    return s;
}
std::string encodeShdr(const Sf2Shdr& r) {
    std::string s(r.achSampleName.data(), 20);
    put32(s, r.dwStart);
    put32(s, r.dwEnd);
    put32(s, r.dwStartloop);
    put32(s, r.dwEndloop);
    put32(s, r.dwSampleRate);
    s.push_back(static_cast<char>(r.byOriginalPitch));
    s.push_back(static_cast<char>(r.chPitchCorrection));
    put16(s, r.wSampleLink);
    put16(s, r.sfSampleType);
    return s;
}

namespace {

// Lays the samples out in "smpl" (appended to *smpl when given) and returns their headers:
// plain samples as their points and 46 zero points, at an even byte offset; compressed ones
// as their stream's bytes, unpadded, as compressed fonts are written.
std::vector<Sf2Shdr> layOutSamples(const std::vector<Sf2TestSample>& samples, std::string* smpl) {
    std::vector<Sf2Shdr> out;
    std::string bytes;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sf2TestSample& s = samples[i];
        Sf2Shdr h;
        h.achSampleName = name20(std::to_string(i) + "S");
        if (s.compressed.empty()) {
            // Only a compressed stream of odd length leaves an odd offset here. Without the extra
            // byte the division below would round down and the header would point one byte before
            // the first point.
            if (bytes.size() & 1) bytes.push_back('\0');
            // Plain samples are addressed in points of two bytes. After a first sample of 100
            // points and its 46 zero points, the second one starts at 146.
            const auto at = static_cast<uint32_t>(bytes.size() / 2);
            h.dwStart = at;
            h.dwEnd = at + static_cast<uint32_t>(s.data.size());
            // The test gives loop points relative to the sample, while the header of a plain
            // sample holds them relative to the whole "smpl" chunk.
            h.dwStartloop = at + s.loopStart;
            h.dwEndloop = at + s.loopEnd;
            h.sfSampleType = s.sampleType;
            for (int16_t v : s.data) put16(bytes, static_cast<uint16_t>(v));
            bytes.append(2 * 46, '\0');
        } else {
            // Here start and end count bytes, and the loop points below are copied without adding
            // the start.
            h.dwStart = static_cast<uint32_t>(bytes.size());
            h.dwEnd = h.dwStart + static_cast<uint32_t>(s.compressed.size());
            h.dwStartloop = s.loopStart;
            h.dwEndloop = s.loopEnd;
            h.sfSampleType = s.sampleType | kSf2CompressedSample;
            bytes += s.compressed;
        }
        h.dwSampleRate = s.sampleRate;
        h.byOriginalPitch = s.originalPitch;
        h.chPitchCorrection = s.pitchCorrection;
        h.wSampleLink = s.sampleLink;
        out.push_back(h);
    }
    if (smpl) *smpl += bytes;
    return out;
}

}  // namespace

std::vector<Sf2Shdr> Sf2TestFont::sampleHeaders() const {
    std::vector<Sf2Shdr> out = layOutSamples(samples, nullptr);
    Sf2Shdr eos;
    eos.achSampleName = name20("EOS");
    out.push_back(eos);
    return out;
}

std::vector<Sf2List> Sf2TestFont::lists() const {
    std::string smpl;
    // sampleHeaders() runs the same layout again for the headers. Both passes walk the same
    // samples in the same order, so the offsets agree with these bytes.
    layOutSamples(samples, &smpl);

    std::string phdr, pbag, pgen, pmod, inst, ibag, igen, imod, shdr;
    // Running record counts, used as the index of the next record to be written. They are as wide
    // as the index fields, so no table may outgrow 16 bits.
    uint16_t bagCount = 0, genCount = 0, modCount = 0;
    const auto modsOf = [](const std::vector<std::vector<Sf2Mod>>& bagMods, size_t i) {
        return i < bagMods.size() ? bagMods[i] : std::vector<Sf2Mod>{};
    };
    for (const Sf2TestPreset& p : presets) {
        Sf2Phdr r;
        r.achPresetName = name20(p.name);
        r.wPreset = p.program;
        r.wBank = p.bank;
        // Index of the preset's first bag; its last one is found from the next preset's record.
        // Presets with two bags and one bag get 0 and 2, and the terminal record gets 3.
        r.wPresetBagNdx = bagCount;
        phdr += encodePhdr(r);
        for (size_t b = 0; b < p.bags.size(); ++b) {
            // Written before the bag's own generators and modulators are counted, so it holds the
            // index of the first of each.
            pbag += encodeBag({genCount, modCount});
            ++bagCount;
            for (const Sf2Gen& g : p.bags[b]) pgen += encodeGen(g), ++genCount;
            for (const Sf2Mod& m : modsOf(p.bagMods, b)) pmod += encodeMod(m), ++modCount;
        }
    }
    // The terminal records close the last real entries: this one ends the last preset's bags, and
    // the extra bag ends the last bag's generators and modulators.
    Sf2Phdr eop;
    eop.achPresetName = name20("EOP");
    eop.wPresetBagNdx = bagCount;
    phdr += encodePhdr(eop);
    pbag += encodeBag({genCount, modCount});
    pgen += encodeGen({});
    pmod += encodeMod({});

    // Instruments index their own ibag, igen and imod tables, so the counts start again from zero.
    bagCount = genCount = modCount = 0;
    for (const Sf2TestInstrument& in : instruments) {
        Sf2Inst r;
        r.achInstName = name20(in.name);
        r.wInstBagNdx = bagCount;
        inst += encodeInst(r);
        for (size_t b = 0; b < in.bags.size(); ++b) {
            ibag += encodeBag({genCount, modCount});
            ++bagCount;
            for (const Sf2Gen& g : in.bags[b]) igen += encodeGen(g), ++genCount;
            for (const Sf2Mod& m : modsOf(in.bagMods, b)) imod += encodeMod(m), ++modCount;
        }
    }
    Sf2Inst eoi;
    eoi.achInstName = name20("EOI");
    eoi.wInstBagNdx = bagCount;
    inst += encodeInst(eoi);
    ibag += encodeBag({genCount, modCount});
    igen += encodeGen({});
    imod += encodeMod({});

    // Both branches yield a temporary vector, a copy of the override or the fresh headers, which
    // the loop keeps alive until it ends.
    for (const Sf2Shdr& h : headersOverride ? *headersOverride : sampleHeaders())
        shdr += encodeShdr(h);

    // Format version as two 16-bit numbers, major then minor.
    std::string ifil;
    put16(ifil, 2);
    put16(ifil, 1);
    // The explicit length 5 keeps the zero that ends the name. It also makes the chunk odd-sized,
    // so a pad byte follows when padding is on.
    return {
        {"INFO", {{"ifil", ifil}, {"INAM", std::string("Test\0", 5)}}},
        {"sdta", {{"smpl", smpl}}},
        {"pdta",
         {{"phdr", phdr}, {"pbag", pbag}, {"pmod", pmod}, {"pgen", pgen},
          {"inst", inst}, {"ibag", ibag}, {"imod", imod}, {"igen", igen},
          {"shdr", shdr}}},
    };
}

std::string chunkBytes(const Sf2Chunk& c, bool pad) {
    std::string s = c.id.substr(0, 4);
    s.resize(4, ' ');
    // A declared size changes this field alone; the data is still written in full. The pad byte is
    // never counted: 5 bytes of data give a size of 5 and a padded chunk of 14 bytes.
    put32(s, c.declaredSize ? *c.declaredSize : static_cast<uint32_t>(c.data.size()));
    s += c.data;
    if (pad && (c.data.size() & 1)) s.push_back('\0');
    return s;
}

std::string sf2FileBytes(const std::vector<Sf2List>& lists, const std::string& trailing,
                         bool pad) {
    std::string body = "sfbk";
    for (const Sf2List& l : lists) {
        // The list type is the first four bytes of the LIST data, so the list's size includes it,
        // along with the headers and pad bytes of the inner chunks.
        std::string data = l.type;
        for (const Sf2Chunk& c : l.chunks) data += chunkBytes(c, pad);
        body += chunkBytes({"LIST", data, std::nullopt}, pad);
    }
    body += trailing;
    std::string file = "RIFF";
    // Counts "sfbk", the lists and the trailing bytes, but not the 8 bytes of "RIFF" and the size
    // itself.
    put32(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

// The result points into lists, so adding or removing chunks in that list may invalidate it.
Sf2Chunk* findChunk(std::vector<Sf2List>& lists, const std::string& type, const std::string& id) {
    for (Sf2List& l : lists)
        if (l.type == type)
            for (Sf2Chunk& c : l.chunks)
                if (c.id == id) return &c;
    return nullptr;
}

bool writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Sf2TestFont simpleFont(const std::string& presetName, uint16_t bank, uint16_t program,
                       int points) {
    Sf2TestFont f;
    Sf2TestSample s;
    s.data.resize(static_cast<size_t>(points));
    // A ramp makes each point tell its own position: point 7 reads 700. Values fit 16 bits up to
    // point 327.
    for (int i = 0; i < points; ++i) s.data[i] = static_cast<int16_t>(i * 100);
    f.samples.push_back(s);
    f.instruments.push_back({"Inst", {{gen(sf2gen::kSampleId, 0)}}});
    f.presets.push_back({presetName, program, bank, {{gen(sf2gen::kInstrument, 0)}}});
    return f;
}

}  // namespace veldrun
