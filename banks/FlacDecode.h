#pragma once
// Whole-file FLAC decoding (native "fLaC" and Ogg FLAC "OggS") to interleaved float.
// Control side only: reads the file and allocates; touches no engine state.
#include <cstdint>
#include <string>
#include <vector>

struct DecodedFlacStream {
    std::vector<float> interleaved;  // channels x frames values, integer / 2^(bits - 1)
    int32_t channels = 0;
    uint32_t sampleRate = 0;  // Hz
    uint64_t frames = 0;
};

// Decodes every frame of the file at path. False on any decoder error, or when the stream
// has no channels or no frames; why is then in *reason when it is given.
bool decodeFlacFile(const std::string& path, DecodedFlacStream& out,
                    std::string* reason = nullptr);
