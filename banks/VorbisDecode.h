#pragma once
// Ogg Vorbis streams held inside a file (the compressed samples of SoundFonts with
// sample-type bit 4): their length read from the last page, and their decoding to float.
// Control side only: reads the file and allocates; touches no engine state.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/SampleMemory.h"

namespace veldrun {

// The granule position of the last Ogg page of the stream at [offset, offset + bytes) of
// f: for a Vorbis stream, its length in decoded frames. -1 when no complete page with a
// position ends the stream, or when reading would pass readBudget (bytes still allowed,
// reduced by what is read). Reads at most the last 64 KiB of the stream (the largest page).
int64_t oggStreamFinalGranule(std::FILE* f, int64_t offset, int64_t bytes, int64_t& readBudget);

struct VorbisDecodeLimits {
    uint64_t maxFrames = 0;                // a longer stream is refused before allocating
    SampleMemoryBudget* budget = nullptr;  // charged for the values kept; nullptr: no budget
    // Floats charged per decoded frame: 2 when the caller keeps a second copy of the
    // channel (a mono sample played on both sides).
    uint32_t chargedFloatsPerFrame = 1;
};

struct DecodedVorbisStream {
    std::vector<float> values;  // the first channel, one value per frame, nominally -1..1
    int32_t channels = 0;       // channels of the stream (only the first is kept)
    uint32_t sampleRate = 0;    // Hz, as the stream's header says
    SampleMemoryCharge memory;  // the charge for values (and the caller's copy)
};

// Decodes the single logical Ogg Vorbis stream at [offset, offset + bytes) of f. Its
// length (from the stream's last page) is checked against limits and charged before any
// value is allocated. A stream whose pages do not check out (a corrupt or missing page,
// garbage between pages), that decodes to another length than expectedFrames (when not 0:
// the length oggStreamFinalGranule read; the decoder starts at the first page and ends at
// the last that check out, so a damaged first or last page shows as a different length),
// that ends before the length it declares, or that decodes to a value that is not finite
// is refused: false, with why in *reason.
bool decodeVorbisStream(std::FILE* f, int64_t offset, int64_t bytes, uint64_t expectedFrames,
                        DecodedVorbisStream& out, const VorbisDecodeLimits& limits,
                        std::string* reason = nullptr);

}  // namespace veldrun
