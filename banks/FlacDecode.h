#pragma once
// Whole-file FLAC decoding (native "fLaC" and Ogg FLAC "OggS") to float, one vector per
// channel. Control side only: reads the file and allocates; touches no engine state.
//
// The decoder keeps what it can: a frame whose checksum or header is bad is skipped and the
// stream resynchronises at the next frame, bytes after the last frame are ignored, a cut
// file keeps the frames before the cut, and an ID3v2 tag before the stream marker is
// skipped. A file without a marker, or without one decodable frame, is refused.
#include <cstdint>
#include <string>
#include <vector>

#include "base/SampleMemory.h"

namespace veldrun {

struct FlacDecodeLimits {
    uint64_t maxFrames = 0;  // a stream of more frames is refused; checked before allocating
    int32_t keptChannels = 8;  // the first this many channels are kept, the others dropped
    SampleMemoryBudget* budget = nullptr;  // charged for the kept values; nullptr: no budget
};

// The caps of samples: veldrun::kMaxSampleFrames and the decoded-sample budget; all
// channels kept.
FlacDecodeLimits defaultFlacDecodeLimits();

struct DecodedFlacStream {
    std::vector<std::vector<float>> channelValues;  // per kept channel: integer / 2^(bits - 1)
    int32_t channels = 0;     // channels of the stream (may exceed the kept ones)
    uint32_t sampleRate = 0;  // Hz
    uint64_t frames = 0;      // values in each kept channel
    uint64_t declaredFrames = 0;  // the stream header's frame count; 0 when it gives none
    uint32_t skippedFrames = 0;   // frames lost to damage or a cut (blocks of the stream)
    SampleMemoryCharge memory;    // the values' charge to limits.budget
};

// Decodes the regular file at path. False when it cannot be read, has no stream marker,
// no decodable frame or no channels, or passes limits; why is then in *reason when given.
bool decodeFlacFile(const std::string& path, DecodedFlacStream& out,
                    std::string* reason = nullptr,
                    const FlacDecodeLimits& limits = defaultFlacDecodeLimits());

// A one-line account of the damage a decode skipped over, or "" when it lost nothing.
std::string flacDamageSummary(const DecodedFlacStream& decoded);

}  // namespace veldrun
