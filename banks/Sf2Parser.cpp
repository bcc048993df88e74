#include "banks/Sf2Parser.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "banks/VorbisDecode.h"
#include "base/Limits.h"
#include "base/RegularFile.h"

namespace veldrun {

namespace {

// A positioned reader over one file. A read that cannot deliver all its bytes marks the
// reader failed (the bytes it lacks read as zero); a failed reader ends every walk.
struct FileReader {
    std::FILE* file = nullptr;
    int64_t size = 0;
    int64_t pos = 0;
    bool failed = false;
    int64_t streamPos = -1;  // where the stream stands; -1 unknown

    bool read(void* out, size_t n) {
        std::memset(out, 0, n);
        if (failed) return false;
        // Records are read one after another: seek only on a jump, so that consecutive
        // reads come from the stream's buffer instead of a system call each.
        if (streamPos != pos) {
            if (::fseeko(file, static_cast<off_t>(pos), SEEK_SET) != 0) {
                failed = true;
                return false;
            }
            streamPos = pos;
        }
        const size_t got = std::fread(out, 1, n, file);
        pos += static_cast<int64_t>(got);
        streamPos = pos;
        if (got != n) failed = true;
        return !failed;
    }
};

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Record decoders: one little-endian field at a time from the packed file layout.
void decode(const unsigned char* p, Sf2Phdr& r) {
    std::memcpy(r.achPresetName.data(), p, 20);
    r.wPreset = le16(p + 20);
    r.wBank = le16(p + 22);
    r.wPresetBagNdx = le16(p + 24);
    r.dwLibrary = le32(p + 26);
    r.dwGenre = le32(p + 30);
    r.dwMorphology = le32(p + 34);
}
void decode(const unsigned char* p, Sf2Bag& r) {
    r.wGenNdx = le16(p);
    r.wModNdx = le16(p + 2);
}
void decode(const unsigned char* p, Sf2Gen& r) {
    r.sfGenOper = le16(p);
    r.genAmount = le16(p + 2);
}
void decode(const unsigned char* p, Sf2Mod& r) {
    r.sfModSrcOper = le16(p);
    r.sfModDestOper = le16(p + 2);
    r.modAmount = static_cast<int16_t>(le16(p + 4));
    r.sfModAmtSrcOper = le16(p + 6);
    r.sfModTransOper = le16(p + 8);
}
void decode(const unsigned char* p, Sf2Inst& r) {
    std::memcpy(r.achInstName.data(), p, 20);
    r.wInstBagNdx = le16(p + 20);
}
void decode(const unsigned char* p, Sf2Shdr& r) {
    std::memcpy(r.achSampleName.data(), p, 20);
    r.dwStart = le32(p + 20);
    r.dwEnd = le32(p + 24);
    r.dwStartloop = le32(p + 28);
    r.dwEndloop = le32(p + 32);
    r.dwSampleRate = le32(p + 36);
    r.byOriginalPitch = p[40];
    r.chPitchCorrection = static_cast<int8_t>(p[41]);
    r.wSampleLink = le16(p + 42);
    r.sfSampleType = le16(p + 44);
}

// Replaces table with the records of a chunk of chunkBytes at the reader's position.
// The record count is chunkBytes / recordBytes. Records past the end of the file read as
// zero; since a zero record adds no preset, bag, generator or sample, the table is cut to
// the records that reach into the file plus two zero ones (enough to keep every count test
// of the registration unchanged) before it is allocated.
template <typename Record>
void readTable(FileReader& in, uint32_t chunkBytes, size_t recordBytes,
               std::vector<Record>& table) {
    const uint64_t declared = chunkBytes / recordBytes;
    const uint64_t left = static_cast<uint64_t>(std::max<int64_t>(0, in.size - in.pos));
    const uint64_t count = std::min(declared, (left + recordBytes - 1) / recordBytes + 2);
    table.assign(static_cast<size_t>(count), Record{});
    unsigned char raw[64];
    for (Record& r : table) {
        if (in.failed) break;
        in.read(raw, recordBytes);  // a short last record keeps its zero tail
        decode(raw, r);
    }
}

bool idIs(const char* id, const char* want) { return std::memcmp(id, want, 4) == 0; }

// Where the chunk after one whose data ends at dataEnd starts. RIFF pads odd-sized data
// with one zero byte; some writers of compressed fonts leave the pad out, and the next
// chunk's id (which never starts with a zero byte) stands there instead.
int64_t nextChunkStart(FileReader& in, int64_t dataEnd, uint32_t size) {
    if ((size & 1) == 0) return dataEnd;
    in.pos = dataEnd;
    unsigned char pad = 0;
    if (!in.read(&pad, 1)) return dataEnd + 1;  // the file ends there: the walk ends too
    return pad == 0 ? dataEnd + 1 : dataEnd;
}

void handlePdtaChunk(FileReader& in, const char* id, uint32_t size, Sf2ParseResult& r) {
    Sf2Tables& t = r.tables;
    if (idIs(id, "phdr") && size >= 38) readTable(in, size, 38, t.presets);
    else if (idIs(id, "pbag") && size >= 4) readTable(in, size, 4, t.presetBags);
    else if (idIs(id, "pgen") && size >= 4) readTable(in, size, 4, t.presetGens);
    else if (idIs(id, "pmod") && size >= 10) readTable(in, size, 10, t.presetMods);
    else if (idIs(id, "inst") && size >= 22) readTable(in, size, 22, t.instruments);
    else if (idIs(id, "ibag") && size >= 4) readTable(in, size, 4, t.instrumentBags);
    else if (idIs(id, "igen") && size >= 4) readTable(in, size, 4, t.instrumentGens);
    else if (idIs(id, "imod") && size >= 10) readTable(in, size, 10, t.instrumentMods);
    else if (idIs(id, "shdr") && size >= 46) readTable(in, size, 46, r.entry.samples);
}

// Walks the sub-chunks of one LIST whose data ends at listEnd (which may lie past the
// end of the file: the first header that cannot be read ends the walk).
void walkList(FileReader& in, const char* listType, int64_t listEnd, Sf2ParseResult& r) {
    while (in.pos + 8 <= listEnd && !in.failed) {
        unsigned char head[8];
        if (!in.read(head, 8)) return;
        const char* id = reinterpret_cast<const char*>(head);
        const uint32_t size = le32(head + 4);
        const int64_t dataStart = in.pos;
        if (idIs(listType, "sdta") && idIs(id, "smpl")) {
            r.entry.sampleDataOffset = dataStart;
            r.entry.sampleDataBytes = size;
        } else if (idIs(listType, "pdta")) {
            handlePdtaChunk(in, id, size, r);
        }
        in.pos = nextChunkStart(in, dataStart + size, size);
    }
}

// Compressed samples give their stream's place in "smpl" in bytes and their loop points in
// frames of the decoded sample. Their headers are rewritten to read like the others: the
// byte range moves to streamStart/streamEnd, and dwStart..dwEnd become 0..the decoded
// length, which the stream's last page gives without decoding it. What is read for them is
// capped (kSf2StreamLengthReadSlackBytes); past the cap a stream's length is unknown, and
// loading it is refused.
void locateCompressedSamples(std::FILE* f, Sf2BankFileEntry& entry) {
    int64_t readBudget = 2 * int64_t{entry.sampleDataBytes} +
                         static_cast<int64_t>(veldrun::kSf2StreamLengthReadSlackBytes);
    for (Sf2Shdr& h : entry.samples) {
        if ((h.sfSampleType & kSf2CompressedSample) == 0) continue;
        h.streamStart = h.dwStart;
        h.streamEnd = h.dwEnd;
        int64_t frames = -1;
        if (h.dwEnd > h.dwStart && h.dwEnd <= entry.sampleDataBytes)
            frames = oggStreamFinalGranule(f, entry.sampleDataOffset + h.dwStart,
                                           int64_t{h.dwEnd} - h.dwStart, readBudget);
        h.dwStart = 0;
        h.dwEnd = frames < 0 ? kSf2UnknownStreamFrames
                             : static_cast<uint32_t>(std::min<int64_t>(frames, UINT32_MAX));
    }
}

}  // namespace

Sf2ParseResult readSf2Headers(const std::string& path) {
    Sf2ParseResult r;
    std::string why;
    std::FILE* f = openRegularFile(path, why);
    if (!f) {
        r.reason = "cannot open the file: " + why;
        return r;
    }
    FileCloser closer{f};
    r.outcome = Sf2ParseOutcome::NotAccepted;

    FileReader in{f};
    unsigned char riff[12];
    if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "sfbk", 4) != 0) {
        r.reason = "not a RIFF sfbk file";
        return r;
    }
    if (::fseeko(f, 0, SEEK_END) != 0) {
        r.reason = "cannot find the file size";
        return r;
    }
    in.size = static_cast<int64_t>(::ftello(f));
    in.streamPos = -1;  // the stream now stands at the end
    in.pos = 12;
    r.entry.path = path;

    while (in.pos + 8 <= in.size && !in.failed) {
        unsigned char head[8];
        if (!in.read(head, 8)) break;
        const uint32_t size = le32(head + 4);
        const int64_t dataStart = in.pos;
        const int64_t dataEnd = dataStart + size;
        if (idIs(reinterpret_cast<const char*>(head), "LIST") && dataStart + 4 <= dataEnd) {
            char listType[4];
            if (in.read(listType, 4)) walkList(in, listType, dataEnd, r);
        }
        in.pos = nextChunkStart(in, dataEnd, size);
    }

    if (r.entry.sampleDataOffset <= 0) r.reason = "no smpl chunk";
    else if (r.entry.samples.empty()) r.reason = "no sample headers";
    else if (r.tables.presets.size() < 2) r.reason = "fewer than 2 preset headers";
    else r.outcome = Sf2ParseOutcome::Accepted;
    if (r.outcome == Sf2ParseOutcome::Accepted) locateCompressedSamples(f, r.entry);
    if (r.outcome != Sf2ParseOutcome::Accepted) {
        r.entry = Sf2BankFileEntry{};
        r.tables = Sf2Tables{};
    }
    return r;
}

}  // namespace veldrun
