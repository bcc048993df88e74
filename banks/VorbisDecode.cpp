#include "banks/VorbisDecode.h"

// The header's ready-made callbacks over a whole FILE are not used (the stream is a byte
// range of a larger file); leaving them out also keeps its unused statics out of the build.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veldrun {

namespace {

// Ogg page header: "OggS", version, header type, granule position (8 bytes, little-endian),
// serial number, page sequence number, checksum (4 bytes each), segment count, then one
// lacing byte per segment; the page's data is the sum of the lacing bytes.
constexpr int kPageHeaderBytes = 27;
constexpr int kGranuleAt = 6;
constexpr int kSegmentCountAt = 26;
constexpr unsigned char kEndOfStreamFlag = 0x04;
// 27 header bytes, 255 lacing bytes and 255 segments of 255 bytes.
constexpr int64_t kMaxPageBytes = kPageHeaderBytes + 255 + 255 * 255;
// The tail read first: a last page is nearly always much shorter than the largest one.
constexpr int64_t kFirstTailBytes = 8192;

// Decoded frames asked for per call: bounds the decoder's own buffer, not the work.
constexpr int kDecodeChunkFrames = 4096;

bool readAt(std::FILE* f, int64_t at, unsigned char* out, size_t n) {
    return ::fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

// The granule position of the last complete page of tail (the stream's last bytes), or -1.
// A page counts when it fits in the tail and either ends exactly at the stream's end or
// carries the end-of-stream flag; its position must not be -1 (no packet ends on it).
int64_t lastPageGranule(const std::vector<unsigned char>& tail) {
    const int64_t size = static_cast<int64_t>(tail.size());
    for (int64_t at = size - kPageHeaderBytes; at >= 0; --at) {
        const unsigned char* p = tail.data() + at;
        if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) continue;
        const int segments = p[kSegmentCountAt];
        if (at + kPageHeaderBytes + segments > size) continue;
        int64_t pageBytes = kPageHeaderBytes + segments;
        for (int s = 0; s < segments; ++s) pageBytes += p[kPageHeaderBytes + s];
        if (at + pageBytes > size) continue;
        if (at + pageBytes != size && (p[5] & kEndOfStreamFlag) == 0) continue;
        uint64_t granule = 0;
        for (int b = 7; b >= 0; --b) granule = (granule << 8) | p[kGranuleAt + b];
        const auto position = static_cast<int64_t>(granule);
        return position < 0 ? -1 : position;
    }
    return -1;
}

// The stream as vorbisfile reads it: a window of the file. Positions are relative to its
// start; nothing outside it is read.
struct ByteRange {
    std::FILE* file = nullptr;
    int64_t start = 0;
    int64_t size = 0;
    int64_t pos = 0;
};

size_t rangeRead(void* out, size_t size, size_t count, void* source) {
    auto& r = *static_cast<ByteRange*>(source);
    if (size == 0) return 0;
    const int64_t want = static_cast<int64_t>(std::min<size_t>(count, SIZE_MAX / size) * size);
    const int64_t n = std::min(want, r.size - r.pos);
    if (n <= 0) return 0;
    if (::fseeko(r.file, static_cast<off_t>(r.start + r.pos), SEEK_SET) != 0) return 0;
    const size_t got = std::fread(out, 1, static_cast<size_t>(n), r.file);
    r.pos += static_cast<int64_t>(got);
    return got / size;
}

int rangeSeek(void* source, ogg_int64_t offset, int whence) {
    auto& r = *static_cast<ByteRange*>(source);
    int64_t base = 0;
    if (whence == SEEK_CUR) base = r.pos;
    else if (whence == SEEK_END) base = r.size;
    else if (whence != SEEK_SET) return -1;
    if (offset < -base || offset > r.size - base) return -1;
    r.pos = base + offset;
    return 0;
}

long rangeTell(void* source) { return static_cast<long>(static_cast<ByteRange*>(source)->pos); }

struct VorbisFile {
    OggVorbis_File vf{};
    bool open = false;
    ~VorbisFile() {
        if (open) ov_clear(&vf);
    }
};

std::string openFailure(int code) {
    switch (code) {
        case OV_EREAD: return "the Ogg Vorbis stream cannot be read";
        case OV_ENOTVORBIS: return "not an Ogg Vorbis stream";
        case OV_EVERSION: return "unsupported Vorbis version";
        case OV_EBADHEADER: return "damaged Vorbis header";
        default: return "the Ogg Vorbis stream does not open (error " + std::to_string(code) + ")";
    }
}

bool fail(std::string* reason, const std::string& why) {
    if (reason) *reason = why;
    return false;
}

}  // namespace

int64_t oggStreamFinalGranule(std::FILE* f, int64_t offset, int64_t bytes, int64_t& readBudget) {
    if (!f || offset < 0 || bytes < kPageHeaderBytes) return -1;
    for (const int64_t window : {kFirstTailBytes, kMaxPageBytes}) {
        const int64_t n = std::min(window, bytes);
        if (n > readBudget) return -1;
        readBudget -= n;
        std::vector<unsigned char> tail(static_cast<size_t>(n));
        if (!readAt(f, offset + bytes - n, tail.data(), tail.size())) return -1;
        const int64_t granule = lastPageGranule(tail);
        if (granule >= 0 || n == bytes) return granule;
    }
    return -1;
}

bool decodeVorbisStream(std::FILE* f, int64_t offset, int64_t bytes, uint64_t expectedFrames,
                        DecodedVorbisStream& out, const VorbisDecodeLimits& limits,
                        std::string* reason) {
    out = DecodedVorbisStream{};
    if (!f || offset < 0 || bytes <= 0) return fail(reason, "empty Ogg Vorbis stream");
    ByteRange range{f, offset, bytes, 0};
    const ov_callbacks callbacks{rangeRead, rangeSeek, nullptr, rangeTell};
    VorbisFile file;
    const int opened = ov_open_callbacks(&range, &file.vf, nullptr, 0, callbacks);
    if (opened != 0) return fail(reason, openFailure(opened));
    file.open = true;
    if (ov_streams(&file.vf) != 1) return fail(reason, "more than one Ogg Vorbis stream");
    const vorbis_info* info = ov_info(&file.vf, 0);
    if (!info || info->channels <= 0) return fail(reason, "Ogg Vorbis stream without channels");

    // The length the stream declares (its last page's position) is capped and charged
    // before anything is allocated; the decode must then deliver exactly that many frames.
    const ogg_int64_t declared = ov_pcm_total(&file.vf, -1);
    if (declared <= 0)
        return fail(reason, "damaged Ogg Vorbis stream: its length cannot be read from its last page");
    const auto frames = static_cast<uint64_t>(declared);
    if (expectedFrames != 0 && frames != expectedFrames)
        return fail(reason, "damaged Ogg Vorbis stream: its pages hold " + std::to_string(frames) +
                                " frames, its last page says " + std::to_string(expectedFrames));
    if (frames > limits.maxFrames)
        return fail(reason, "longer than " + std::to_string(limits.maxFrames) + " frames (" +
                                std::to_string(frames) + " declared)");
    const uint64_t chargeBytes = frames * limits.chargedFloatsPerFrame * sizeof(float);
    if (limits.budget && !out.memory.add(*limits.budget, chargeBytes))
        return fail(reason, "decoded samples would pass their memory cap of " +
                                std::to_string(limits.budget->limitBytes()) + " bytes");

    out.values.resize(static_cast<size_t>(frames));
    uint64_t decoded = 0;
    // Every call either delivers frames, ends the stream or fails: at most one call per
    // frame plus one, so the loop is bounded by the declared length.
    while (decoded < frames) {
        float** pcm = nullptr;
        int link = 0;
        const int want = static_cast<int>(std::min<uint64_t>(kDecodeChunkFrames, frames - decoded));
        const long got = ov_read_float(&file.vf, &pcm, want, &link);
        if (got == 0) break;
        if (got == OV_HOLE) {
            out = DecodedVorbisStream{};
            return fail(reason, "damaged Ogg Vorbis stream: a page is corrupt or missing after " +
                                    std::to_string(decoded) + " frames");
        }
        if (got < 0 || got > want || link != 0) {
            out = DecodedVorbisStream{};
            return fail(reason, "damaged Ogg Vorbis stream after " + std::to_string(decoded) +
                                    " frames (error " + std::to_string(got) + ")");
        }
        const float* first = pcm[0];
        for (long i = 0; i < got; ++i) {
            if (!std::isfinite(first[i])) {
                out = DecodedVorbisStream{};
                return fail(reason, "damaged Ogg Vorbis stream: a value that is not finite");
            }
            out.values[static_cast<size_t>(decoded) + static_cast<size_t>(i)] = first[i];
        }
        decoded += static_cast<uint64_t>(got);
    }
    if (decoded < frames) {
        out = DecodedVorbisStream{};
        return fail(reason, "damaged Ogg Vorbis stream: it ends after " + std::to_string(decoded) +
                                " of " + std::to_string(frames) + " frames");
    }
    out.channels = info->channels;
    out.sampleRate = info->rate > 0 ? static_cast<uint32_t>(info->rate) : 0;
    return true;
}

}  // namespace veldrun
