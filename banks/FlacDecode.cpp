#include "banks/FlacDecode.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/RegularFile.h"
#include "base/Limits.h"

namespace veldrun {

namespace {

struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

enum class Container { None, Native, Ogg };

struct StreamStart {
    Container container = Container::None;
    int64_t offset = 0;  // bytes before the marker (an ID3v2 tag)
};

// The stream marker at the start of the file, or after one ID3v2 tag: a 10-byte header
// whose last four bytes give the tag size in 7-bit groups, plus a 10-byte footer when
// flag bit 4 is set.
StreamStart findStreamStart(std::FILE* f) {
    StreamStart start;
    unsigned char head[10] = {};
    if (std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, "ID3", 3) == 0 &&
        ((head[6] | head[7] | head[8] | head[9]) & 0x80) == 0) {
        const int64_t size = (int64_t{head[6]} << 21) | (int64_t{head[7]} << 14) |
                             (int64_t{head[8]} << 7) | int64_t{head[9]};
        start.offset = 10 + size + ((head[5] & 0x10) ? 10 : 0);
    }
    char marker[4] = {};
    if (::fseeko(f, static_cast<off_t>(start.offset), SEEK_SET) != 0 ||
        std::fread(marker, 1, sizeof marker, f) != sizeof marker)
        return start;
    if (std::memcmp(marker, "fLaC", 4) == 0) start.container = Container::Native;
    else if (std::memcmp(marker, "OggS", 4) == 0) start.container = Container::Ogg;
    return start;
}

// Resynchronisation attempts per pass: past them the decode ends with what it has, so that
// a file full of false frame starts costs bounded work.
constexpr int kMaxResyncAttempts = 4096;
// Bytes handed to the decoder per read: a failed attempt reads no further than this.
constexpr size_t kReadChunkBytes = 4096;

// One run of the decoder over the stream. A counting pass only counts the frames it would
// keep (when the stream header does not say how many there are), so that the storing pass
// allocates exactly once and a stream over the cap is refused before anything is allocated.
struct DecodePass {
    std::FILE* file = nullptr;
    DecodedFlacStream* out = nullptr;
    const FlacDecodeLimits* limits = nullptr;
    bool store = false;
    uint64_t frameLimit = 0;  // frames kept at most
    bool limitIsCap = true;   // passing frameLimit refuses the stream; else the rest is ignored
    bool byteResync = true;   // native streams: the pass finds the next frame itself

    FLAC__StreamDecoder* decoder = nullptr;
    unsigned streamBits = 0;
    uint32_t blockSize = 0;  // the header's largest block, frames; 0 unknown
    bool layoutKnown = false;
    bool inFrames = false;       // metadata is behind; errors now concern frames
    bool attemptFailed = false;  // this call met a bad frame or lost sync
    bool wrote = false;          // this call handed a frame
    int64_t attemptStart = 0;    // byte where this call started decoding
    int64_t lastFrameEnd = -1;   // byte after the last frame handed, -1 unknown
    uint64_t nextSample = 0;     // sample number the next frame should start at
    uint64_t lostSamples = 0;    // samples of frames left out
    bool full = false;           // frameLimit reached and the rest ignored
    std::string failure;         // set: the stream is refused

    int32_t keptChannels() const {
        return std::min(out->channels, std::max<int32_t>(limits->keptChannels, 1));
    }

    // Fixes the layout every frame must have; when storing, charges the budget and reserves
    // the kept channels. Reserving touches no page, so a header that declares more frames
    // than follow costs no memory for them (and the charge is cut to what was decoded).
    void startLayout(int32_t channels, unsigned bits) {
        layoutKnown = true;
        out->channels = channels;
        streamBits = bits;
        if (!store) return;
        const size_t kept = static_cast<size_t>(std::max(keptChannels(), 0));
        const uint64_t bytes = frameLimit * kept * sizeof(float);
        if (limits->budget && !out->memory.add(*limits->budget, bytes)) {
            failure = "decoded samples would pass their memory cap of " +
                      std::to_string(limits->budget->limitBytes()) + " bytes";
            return;
        }
        out->channelValues.assign(kept, {});
        for (auto& values : out->channelValues) values.reserve(static_cast<size_t>(frameLimit));
    }
};

FLAC__StreamDecoderReadStatus onRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                     size_t* bytes, void* client) {
    auto& pass = *static_cast<DecodePass*>(client);
    // After a bad frame the pass picks the next frame start itself: the decoder reads no
    // further (its own search would run past good frames and fill the gap with silence).
    if (*bytes == 0 || (pass.attemptFailed && pass.byteResync))
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    *bytes = std::fread(buffer, 1, std::min(*bytes, kReadChunkBytes), pass.file);
    if (*bytes > 0) return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    return std::ferror(pass.file) ? FLAC__STREAM_DECODER_READ_STATUS_ABORT
                                  : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderTellStatus onTell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                     void* client) {
    const off_t at = ::ftello(static_cast<DecodePass*>(client)->file);
    if (at < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    *offset = static_cast<FLAC__uint64>(at);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

void onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* meta, void* client) {
    auto& pass = *static_cast<DecodePass*>(client);
    if (meta->type != FLAC__METADATA_TYPE_STREAMINFO || pass.layoutKnown) return;
    const FLAC__StreamMetadata_StreamInfo& info = meta->data.stream_info;
    pass.out->sampleRate = info.sample_rate;
    pass.out->declaredFrames = info.total_samples;
    pass.blockSize = info.max_blocksize;
    if (info.total_samples > pass.limits->maxFrames) {
        pass.failure = "longer than " + std::to_string(pass.limits->maxFrames) +
                       " frames (" + std::to_string(info.total_samples) + " declared)";
        return;
    }
    // A first pass that knows the length stores at once; the rest of the stream, should
    // there be more, is ignored.
    if (!pass.store && info.total_samples > 0) {
        pass.store = true;
        pass.frameLimit = info.total_samples;
        pass.limitIsCap = false;
    }
    pass.startLayout(static_cast<int32_t>(info.channels), info.bits_per_sample);
}

FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder* decoder,
                                       const FLAC__Frame* frame,
                                       const FLAC__int32* const buffer[], void* client) {
    auto& pass = *static_cast<DecodePass*>(client);
    DecodedFlacStream& out = *pass.out;
    if (!pass.failure.empty()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    // A frame that failed its checksum arrives as silence: left out.
    if (pass.attemptFailed) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    if (pass.byteResync) {
        // Silence the decoder makes up for frames it missed comes before it has read the next
        // real frame: the decode position has not passed where this call started.
        FLAC__uint64 end = 0;
        if (FLAC__stream_decoder_get_decode_position(decoder, &end)) {
            if (static_cast<int64_t>(end) <= pass.attemptStart)
                return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
            pass.lastFrameEnd = static_cast<int64_t>(end);
        }
    }
    pass.wrote = true;
    const unsigned ch = frame->header.channels;
    const unsigned bits = frame->header.bits_per_sample;
    const uint32_t n = frame->header.blocksize;
    if (!pass.layoutKnown) pass.startLayout(static_cast<int32_t>(ch), bits);
    if (!pass.failure.empty()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    if (out.sampleRate == 0) out.sampleRate = frame->header.sample_rate;
    if (pass.blockSize == 0) pass.blockSize = n;
    // Layout differing from the stream's: a false frame start inside damaged data.
    if (ch != static_cast<unsigned>(out.channels) || bits != pass.streamBits || bits < 4 ||
        bits > 32)
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    if (frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER) {
        const uint64_t first = frame->header.number.sample_number;
        if (first > pass.nextSample) pass.lostSamples += first - pass.nextSample;
        pass.nextSample = first + n;
    }

    uint64_t keep = n;
    if (out.frames + keep > pass.frameLimit) {
        if (pass.limitIsCap) {
            pass.failure = "longer than " + std::to_string(pass.limits->maxFrames) + " frames";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        keep = pass.frameLimit - out.frames;
        pass.full = true;
    }
    if (pass.store) {
        const float scale = static_cast<float>(std::ldexp(1.0, -static_cast<int>(bits - 1)));
        for (size_t c = 0; c < out.channelValues.size(); ++c) {
            std::vector<float>& values = out.channelValues[c];
            const size_t base = values.size();
            values.resize(base + static_cast<size_t>(keep));  // within the reserved capacity
            for (size_t i = 0; i < keep; ++i)
                values[base + i] = static_cast<float>(buffer[c][i]) * scale;
        }
    }
    out.frames += keep;
    return pass.full ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT
                     : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    auto& pass = *static_cast<DecodePass*>(client);
    if (pass.inFrames && status != FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA)
        pass.attemptFailed = true;
}

// The next place at or after from where a frame may start (the 14-bit sync code and a
// reserved zero bit), or -1 when the file holds none.
int64_t findFrameStart(std::FILE* f, int64_t from) {
    if (::fseeko(f, static_cast<off_t>(from), SEEK_SET) != 0) return -1;
    unsigned char chunk[4096];
    int prev = -1;
    int64_t at = from;
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, f);
        if (got == 0) return -1;
        for (size_t i = 0; i < got; ++i, ++at) {
            if (prev == 0xFF && (chunk[i] & 0xFE) == 0xF8) return at - 1;
            prev = chunk[i];
        }
    }
}

// Decodes frame after frame. A call that meets a bad frame is undone: native streams go on
// from the next possible frame start after where that call began, Ogg streams (whose pages
// the container resynchronises) from wherever the decoder stands.
void decodeFrames(DecodePass& pass) {
    FLAC__uint64 audioStart = 0;
    pass.byteResync = pass.byteResync &&
                      FLAC__stream_decoder_get_decode_position(pass.decoder, &audioStart);
    pass.attemptStart = static_cast<int64_t>(audioStart);
    pass.inFrames = true;
    int64_t searchFrom = -1;
    for (int resyncs = 0;;) {
        if (searchFrom >= 0) {
            const int64_t next = findFrameStart(pass.file, searchFrom);
            if (next < 0 || ++resyncs > kMaxResyncAttempts) return;
            FLAC__stream_decoder_flush(pass.decoder);
            if (::fseeko(pass.file, static_cast<off_t>(next), SEEK_SET) != 0) return;
            std::clearerr(pass.file);
            pass.attemptStart = next;
            searchFrom = -1;
        }
        pass.attemptFailed = false;
        pass.wrote = false;
        pass.lastFrameEnd = -1;
        const bool ok = FLAC__stream_decoder_process_single(pass.decoder);
        const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(pass.decoder);
        if (!pass.failure.empty() || pass.full) return;
        const bool ended = state == FLAC__STREAM_DECODER_END_OF_STREAM;
        const bool going = state == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC ||
                           state == FLAC__STREAM_DECODER_READ_FRAME;
        // A call that reports damage, fails, or stops without a frame did not get through.
        const bool failed = pass.attemptFailed || !ok || (!pass.wrote && !ended);
        if (failed && pass.byteResync) {
            searchFrom = pass.attemptStart + 1;
            continue;
        }
        if (!going) return;  // end of stream, or a stream the decoder cannot go on with
        if (failed && ++resyncs > kMaxResyncAttempts) return;
        if (pass.lastFrameEnd > pass.attemptStart) pass.attemptStart = pass.lastFrameEnd;
    }
}

// Runs the decoder over the stream from its marker; the outcome is in pass.
void runPass(const StreamStart& start, DecodePass& pass) {
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> dec(FLAC__stream_decoder_new());
    if (!dec || ::fseeko(pass.file, static_cast<off_t>(start.offset), SEEK_SET) != 0) {
        pass.failure = "cannot start the FLAC decoder";
        return;
    }
    std::clearerr(pass.file);
    pass.decoder = dec.get();
    pass.byteResync = start.container == Container::Native;
    FLAC__stream_decoder_set_md5_checking(dec.get(), false);
    const FLAC__StreamDecoderInitStatus init =
        start.container == Container::Ogg
            ? FLAC__stream_decoder_init_ogg_stream(dec.get(), onRead, nullptr, onTell, nullptr,
                                                   nullptr, onWrite, onMetadata, onError, &pass)
            : FLAC__stream_decoder_init_stream(dec.get(), onRead, nullptr, onTell, nullptr,
                                               nullptr, onWrite, onMetadata, onError, &pass);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        pass.failure = "cannot start the FLAC decoder";
        return;
    }
    // The header is checked against the cap before any frame is decoded.
    FLAC__stream_decoder_process_until_end_of_metadata(dec.get());
    if (pass.failure.empty()) decodeFrames(pass);
    // Frames the header declares that never came were lost as well.
    if (pass.out->declaredFrames > pass.nextSample && !pass.full)
        pass.lostSamples += pass.out->declaredFrames - pass.nextSample;
    if (pass.blockSize > 0)
        pass.out->skippedFrames = static_cast<uint32_t>(
            std::min<uint64_t>((pass.lostSamples + pass.blockSize - 1) / pass.blockSize,
                               UINT32_MAX));
    FLAC__stream_decoder_finish(dec.get());
    pass.decoder = nullptr;
}

bool fail(std::string* reason, const std::string& why) {
    if (reason) *reason = why;
    return false;
}

}  // namespace

FlacDecodeLimits defaultFlacDecodeLimits() {
    return {veldrun::kMaxSampleFrames, 8, &decodedSampleMemory()};
}

bool decodeFlacFile(const std::string& path, DecodedFlacStream& out, std::string* reason,
                    const FlacDecodeLimits& limits) {
    out = DecodedFlacStream{};
    std::string why;
    std::FILE* f = openRegularFile(path, why);
    if (!f) return fail(reason, why);
    FileCloser closer{f};
    const StreamStart start = findStreamStart(f);
    if (start.container == Container::None) return fail(reason, "no FLAC stream marker");

    DecodePass pass;
    pass.file = f;
    pass.out = &out;
    pass.limits = &limits;
    pass.frameLimit = limits.maxFrames;
    runPass(start, pass);
    if (pass.failure.empty() && !pass.store && out.frames > 0) {
        // The stream did not declare its length: now that it is counted, store it.
        const uint64_t counted = out.frames;
        out = DecodedFlacStream{};
        pass = DecodePass{};
        pass.file = f;
        pass.out = &out;
        pass.limits = &limits;
        pass.store = true;
        pass.frameLimit = counted;
        pass.limitIsCap = false;
        runPass(start, pass);
    }
    if (pass.failure.empty()) {
        if (out.channels <= 0) pass.failure = "no channels";
        else if (out.frames == 0) pass.failure = "no decodable frame";
        else if (out.sampleRate == 0) pass.failure = "no sample rate";
    }
    if (!pass.failure.empty()) {
        out = DecodedFlacStream{};
        return fail(reason, pass.failure);
    }
    // Fewer frames than reserved (a cut or damaged stream): give the rest back.
    for (auto& values : out.channelValues) values.shrink_to_fit();
    out.memory.shrinkTo(out.frames * out.channelValues.size() * sizeof(float));
    return true;
}

std::string flacDamageSummary(const DecodedFlacStream& decoded) {
    if (decoded.skippedFrames == 0) return {};
    std::string text = std::to_string(decoded.skippedFrames) + " frames skipped, " +
                       std::to_string(decoded.frames);
    if (decoded.declaredFrames > 0) text += " of " + std::to_string(decoded.declaredFrames);
    return text + " frames decoded";
}

}  // namespace veldrun
