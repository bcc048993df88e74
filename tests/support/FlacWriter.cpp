#include "support/FlacWriter.h"

#include <FLAC/stream_encoder.h>

#include <cmath>
#include <memory>

namespace {
struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};
}  // namespace

bool writeFlacFile(const std::string& path, const std::vector<std::vector<int32_t>>& channels,
                   const FlacWriteOptions& options) {
    if (channels.empty() || channels.size() > 8) return false;
    const size_t frames = channels[0].size();
    for (const auto& c : channels)
        if (c.size() != frames) return false;

    std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> enc(FLAC__stream_encoder_new());
    if (!enc) return false;
    FLAC__StreamEncoder* e = enc.get();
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

    std::vector<FLAC__int32> interleaved(frames * channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = channels[c][i];
    bool ok = frames == 0 ||
              FLAC__stream_encoder_process_interleaved(e, interleaved.data(),
                                                       static_cast<unsigned>(frames));
    ok = FLAC__stream_encoder_finish(e) && ok;
    return ok;
}

std::vector<int32_t> sineSamples(double frequencyHz, int frames, double amplitude,
                                 unsigned sampleRate, unsigned bitsPerSample) {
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
    if (channelCount < 1) return false;
    const auto one = sineSamples(frequencyHz, frames, amplitude, options.sampleRate,
                                 options.bitsPerSample);
    return writeFlacFile(path, std::vector<std::vector<int32_t>>(channelCount, one), options);
}
