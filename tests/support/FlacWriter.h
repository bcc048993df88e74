#pragma once
// Writes FLAC test files through libFLAC's stream encoder.
#include <cstdint>
#include <string>
#include <vector>

namespace veldrun {

struct FlacWriteOptions {
    unsigned bitsPerSample = 16;  // 16 or 24
    unsigned sampleRate = 44100;  // Hz
    bool ogg = false;             // Ogg FLAC ("OggS") instead of native FLAC ("fLaC")
};

// Writes one file from per-channel integer samples (1..8 channels, all the same length,
// values within the signed range of bitsPerSample). Returns false when libFLAC fails.
bool writeFlacFile(const std::string& path, const std::vector<std::vector<int32_t>>& channels,
                   const FlacWriteOptions& options = {});

// A sine of frequencyHz, frames long, at amplitude (0..1 of full scale) on every channel.
std::vector<int32_t> sineSamples(double frequencyHz, int frames, double amplitude,
                                 unsigned sampleRate = 44100, unsigned bitsPerSample = 16);

// Writes a sine file with the same sine on every channel.
bool writeSineFlac(const std::string& path, double frequencyHz, int frames, double amplitude,
                   int channelCount = 1, const FlacWriteOptions& options = {});

// A native FLAC stream written byte by byte: mono, 16-bit, 44 100 Hz, frameCount frames of
// 65 535 samples, each one CONSTANT subframe of value (14 to 17 bytes a frame: a FLAC
// "bomb" that decodes to 4.5 million times its size). The stream header declares
// declaredSamples (0: unknown).
bool writeConstantFlac(const std::string& path, uint32_t frameCount, int16_t value,
                       uint64_t declaredSamples);

}  // namespace veldrun
