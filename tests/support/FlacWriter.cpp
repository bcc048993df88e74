/*
 * Produces FLAC test files in two ways. Integer samples go through libFLAC's encoder, with the
 * sine helpers building one channel and repeating it for the others. A long constant signal is
 * instead put together byte by byte, with its own checksums and frame numbers, in memory and then
 * written in one go. The writers report failure by returning false, and a failed call may leave a
 * partial file behind.
 */
#include "support/FlacWriter.h"

#include <FLAC/stream_encoder.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace veldrun {

namespace {
// Lets unique_ptr free the encoder on every way out of writeFlacFile, the early returns included.
struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};
}  // namespace

bool writeFlacFile(const std::string& path, const std::vector<std::vector<int32_t>>& channels,
                   const FlacWriteOptions& options) {
    // FLAC holds 1 to 8 channels, and the next line reads channels[0], so an empty list has to
    // leave here.
    if (channels.empty() || channels.size() > 8) return false;
    const size_t frames = channels[0].size();
    // The interleaving below indexes every channel up to frames, so a shorter one would be read
    // past its end.
    for (const auto& c : channels)
        if (c.size() != frames) return false;

    std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> enc(FLAC__stream_encoder_new());
    if (!enc) return false;
    FLAC__StreamEncoder* e = enc.get();
    // All settings have to come before the init call, as libFLAC refuses them once the encoder is
    // initialized.
    FLAC__stream_encoder_set_channels(e, static_cast<unsigned>(channels.size()));
    FLAC__stream_encoder_set_bits_per_sample(e, options.bitsPerSample);
    FLAC__stream_encoder_set_sample_rate(e, options.sampleRate);
    FLAC__stream_encoder_set_compression_level(e, 5);
    // Multi-channel files above stereo need no "streamable subset" channel layout limits.
    FLAC__stream_encoder_set_streamable_subset(e, channels.size() <= 2);
    if (options.ogg) FLAC__stream_encoder_set_ogg_serial_number(e, 1);
    const FLAC__StreamEncoderInitStatus status =
        options.ogg ? FLAC__stream_encoder_init_ogg_file(e, path.c_str(), nullptr, nullptr)
                    : FLAC__stream_encoder_init_file(e, path.c_str(), nullptr, nullptr);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) return false;

    // Sample i of channel c goes to i * channels + c: in stereo, frame 3 of the right channel is
    // element 7.
    std::vector<FLAC__int32> interleaved(frames * channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = channels[c][i];
    // Without frames there is nothing to process, and finishing the encoder still completes a file
    // that has headers only.
    bool ok = frames == 0 ||
              FLAC__stream_encoder_process_interleaved(e, interleaved.data(),
                                                       static_cast<unsigned>(frames));
    // Finish stands first so that it runs even after a failed process call. It writes out the last
    // partial block and completes the stream header.
    ok = FLAC__stream_encoder_finish(e) && ok;
    return ok;
}

std::vector<int32_t> sineSamples(double frequencyHz, int frames, double amplitude,
                                 unsigned sampleRate, unsigned bitsPerSample) {
    // The largest positive value, 32767 for 16 bits, so a sine of amplitude 1 stays in range on
    // both sides.
    const double fullScale = std::ldexp(1.0, static_cast<int>(bitsPerSample) - 1) - 1.0;
    std::vector<int32_t> out(static_cast<size_t>(frames > 0 ? frames : 0));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int32_t>(std::lround(
            amplitude * fullScale *
            std::sin(2.0 * M_PI * frequencyHz * static_cast<double>(i) / sampleRate)));
    return out;
}

bool writeSineFlac(const std::string& path, double frequencyHz, int frames, double amplitude,
                   int channelCount, const FlacWriteOptions& options) {
    // A negative count would turn into a huge vector size below.
    if (channelCount < 1) return false;
    const auto one = sineSamples(frequencyHz, frames, amplitude, options.sampleRate,
                                 options.bitsPerSample);
    return writeFlacFile(path, std::vector<std::vector<int32_t>>(channelCount, one), options);
}

namespace {

// Works from the top bit down, starting from 0. The x^8 term is the bit shifted out, so only 0x07
// is written: the single byte 0x01 gives 0x07.
uint8_t crc8(const std::string& bytes) {  // polynomial x^8 + x^2 + x + 1
    uint8_t crc = 0;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// The same scheme with 16 bits, each byte entering in the upper half: the single byte 0x01 gives
// 0x8005.
uint16_t crc16(const std::string& bytes) {  // polynomial x^16 + x^15 + x^2 + 1
    uint16_t crc = 0;
    for (unsigned char b : bytes) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// The frame number in the UTF-8-like coding of frame headers (up to 2^31 - 1).
std::string codedNumber(uint32_t n) {
    if (n < 0x80) return std::string(1, static_cast<char>(n));
    std::string tail;
    int bytes = n < 0x800 ? 2 : n < 0x10000 ? 3 : n < 0x200000 ? 4 : n < 0x4000000 ? 5 : 6;
    // Takes six bits at a time from the low end and puts each byte in front, until the rest of n
    // fits into the lead byte. For 300 the tail is 0xAC, 4 is left over, and the lead 0xC0 makes
    // it 0xC4 0xAC.
    for (int i = 1; i < bytes; ++i, n >>= 6) tail.insert(tail.begin(), static_cast<char>(0x80 | (n & 0x3F)));
    const unsigned lead = (0xFF00u >> bytes) & 0xFF;
    return std::string(1, static_cast<char>(lead | n)) + tail;
}

}  // namespace

bool writeConstantFlac(const std::string& path, uint32_t frameCount, int16_t value,
                       uint64_t declaredSamples) {
    // The largest block size the 16-bit header fields can hold. Minimum and maximum are both set
    // to it, since all blocks have the same length.
    constexpr uint32_t kBlock = 65535;
    std::string out = "fLaC";
    std::string info;
    const auto put = [&info](uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) info.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(kBlock, 2);
    put(kBlock, 2);
    put(0, 3);  // frame sizes unknown
    put(0, 3);
    // 20 bits rate, 3 bits channels - 1, 5 bits bits - 1, 36 bits sample count.
    put((uint64_t{44100} << 44) | (uint64_t{0} << 41) | (uint64_t{15} << 36) |
            (declaredSamples & 0xFFFFFFFFFull),
        8);
    info.append(16, '\0');  // MD5 unknown
    out += std::string("\x80\x00\x00\x22", 4) + info;  // last block, STREAMINFO, 34 bytes
    for (uint32_t f = 0; f < frameCount; ++f) {
        // Sync, fixed blocks; 16-bit block size - 1 follows, 44.1 kHz; mono, 16 bits.
        std::string frame = std::string("\xFF\xF8\x79\x08", 4) + codedNumber(f);
        // 0xFFFE is 65534, kBlock - 1, and has to change together with kBlock.
        frame += std::string("\xFF\xFE", 2);
        // This checksum covers the frame header alone, so it is added before the subframe.
        frame.push_back(static_cast<char>(crc8(frame)));
        frame.push_back('\0');  // CONSTANT subframe, no wasted bits
        frame.push_back(static_cast<char>((static_cast<uint16_t>(value) >> 8) & 0xFF));
        frame.push_back(static_cast<char>(static_cast<uint16_t>(value) & 0xFF));
        // Covers the whole frame so far, header checksum included, so it has to be computed last.
        const uint16_t crc = crc16(frame);
        frame.push_back(static_cast<char>(crc >> 8));
        frame.push_back(static_cast<char>(crc & 0xFF));
        out += frame;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // The close comes first so that it happens after a short write too, and a failure while
    // flushing also counts.
    return std::fclose(f) == 0 && ok;
}

}  // namespace veldrun
