#include "banks/FlacDecode.h"

#include <FLAC/stream_decoder.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

struct DecodeState {
    DecodedFlacStream* out = nullptr;
    unsigned streamChannels = 0;
    unsigned streamBits = 0;
    bool failed = false;
    std::string reason;
};

FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                       const FLAC__int32* const buffer[], void* client) {
    auto& st = *static_cast<DecodeState*>(client);
    const unsigned ch = frame->header.channels;
    const unsigned bits = frame->header.bits_per_sample;
    // Frames must agree with the stream header: the output holds one layout for the file.
    if (st.streamChannels == 0) st.streamChannels = ch;
    if (st.streamBits == 0) st.streamBits = bits;
    if (ch != st.streamChannels || bits != st.streamBits || bits < 4 || bits > 32) {
        st.failed = true;
        st.reason = "frame layout differs from the stream header";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const float scale = static_cast<float>(std::ldexp(1.0, -static_cast<int>(bits - 1)));
    const unsigned n = frame->header.blocksize;
    auto& v = st.out->interleaved;
    const size_t base = v.size();
    v.resize(base + static_cast<size_t>(n) * ch);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned c = 0; c < ch; ++c)
            v[base + static_cast<size_t>(i) * ch + c] = static_cast<float>(buffer[c][i]) * scale;
    st.out->frames += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* meta, void* client) {
    auto& st = *static_cast<DecodeState*>(client);
    if (meta->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    st.streamChannels = meta->data.stream_info.channels;
    st.streamBits = meta->data.stream_info.bits_per_sample;
    st.out->sampleRate = meta->data.stream_info.sample_rate;
}

void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    auto& st = *static_cast<DecodeState*>(client);
    st.failed = true;
    st.reason = std::string("decoder error: ") + FLAC__StreamDecoderErrorStatusString[status];
}

bool startsWithOggMagic(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char magic[4] = {};
    const bool ogg = std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "OggS", 4) == 0;
    std::fclose(f);
    return ogg;
}

bool fail(std::string* reason, const std::string& why) {
    if (reason) *reason = why;
    return false;
}

}  // namespace

bool decodeFlacFile(const std::string& path, DecodedFlacStream& out, std::string* reason) {
    out = DecodedFlacStream{};
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> dec(FLAC__stream_decoder_new());
    if (!dec) return fail(reason, "cannot create a FLAC decoder");
    FLAC__stream_decoder_set_md5_checking(dec.get(), false);

    DecodeState st;
    st.out = &out;
    const FLAC__StreamDecoderInitStatus init =
        startsWithOggMagic(path)
            ? FLAC__stream_decoder_init_ogg_file(dec.get(), path.c_str(), onWrite, onMetadata,
                                                 onError, &st)
            : FLAC__stream_decoder_init_file(dec.get(), path.c_str(), onWrite, onMetadata,
                                             onError, &st);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        out = DecodedFlacStream{};
        return fail(reason, init == FLAC__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE
                                ? "cannot open the file"
                                : "cannot start the FLAC decoder");
    }
    const bool processed = FLAC__stream_decoder_process_until_end_of_stream(dec.get());
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(dec.get());
    FLAC__stream_decoder_finish(dec.get());

    std::string why;
    if (st.failed) why = st.reason;
    else if (!processed || state != FLAC__STREAM_DECODER_END_OF_STREAM)
        why = std::string("not a readable FLAC stream (") +
              FLAC__StreamDecoderStateString[state] + ")";
    else if (st.streamChannels == 0) why = "no channels";
    else if (out.frames == 0) why = "no frames";
    if (!why.empty()) {
        out = DecodedFlacStream{};
        return fail(reason, why);
    }
    out.channels = static_cast<int32_t>(st.streamChannels);
    return true;
}
