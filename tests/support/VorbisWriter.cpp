/*
 * Encodes mono samples into an Ogg Vorbis stream held in memory. Values pass through the analysis
 * state into blocks, then packets, then Ogg pages, whose bytes are appended to the result. The
 * three header packets come first, and an empty write ends the stream.
 */
#include "support/VorbisWriter.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <ctime>

namespace veldrun {

namespace {

void appendPage(std::string& out, const ogg_page& page) {
    out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
    out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
}

}  // namespace

std::string encodeVorbisMono(const std::vector<float>& values, long sampleRate, float quality) {
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 1, sampleRate, quality) != 0) {
        vorbis_info_clear(&info);
        return {};
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);  // a fixed serial number keeps the bytes reproducible

    std::string out;
    ogg_packet identification, commentPacket, codebooks;
    // A decoder needs these three packets, in this order, before any audio. Flushing them below
    // makes the audio start on a fresh page, as Ogg Vorbis requires.
    vorbis_analysis_headerout(&dsp, &comment, &identification, &commentPacket, &codebooks);
    ogg_stream_packetin(&stream, &identification);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0) appendPage(out, page);

    // The values in chunks, then an empty write that ends the stream; every packet the
    // encoder hands out goes into pages as soon as they fill.
    constexpr size_t kChunk = 1024;
    size_t at = 0;
    bool ended = false;
    while (!ended) {
        // For 2500 values the passes take 1024, 1024, 452 and then 0; an empty input goes straight
        // to 0.
        const size_t n = std::min(kChunk, values.size() - at);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(at), n, buffer[0]);
            at += n;
        }
        // A count of 0 tells the encoder that the input is over, so it releases its remaining
        // blocks and marks the last packet.
        vorbis_analysis_wrote(&dsp, static_cast<int>(n));
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            // No packet is taken here because the bitrate layer hands them out below.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) {
                    appendPage(out, page);
                    if (ogg_page_eos(&page)) ended = true;
                }
            }
        }
        // Without an end page after the empty write, the loop would go on forever; this writes out
        // what is left and stops.
        if (n == 0 && !ended) {
            while (ogg_stream_flush(&stream, &page) != 0) appendPage(out, page);
            ended = true;
        }
    }

    // Cleared in reverse order of creation: the block uses the analysis state, which in turn uses
    // info, so info goes last.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

}  // namespace veldrun
