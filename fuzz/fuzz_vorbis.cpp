// Ogg Vorbis streams (the compressed samples of SoundFonts) through the length read from the
// last page and the decoder, under the sample caps.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "banks/VorbisDecode.h"
#include "base/Limits.h"
#include "support/TempDir.h"

using namespace veldrun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TempDir dir;
    const std::string path =
        dir.writeText("fuzzed.ogg", std::string(reinterpret_cast<const char*>(data), size));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    const auto bytes = static_cast<int64_t>(size);
    int64_t readBudget = 2 * bytes;
    const int64_t granule = oggStreamFinalGranule(f, 0, bytes, readBudget);
    if (granule > 0) {
        DecodedVorbisStream out;
        const VorbisDecodeLimits limits{veldrun::kMaxSampleFrames, &decodedSampleMemory(), 2};
        if (decodeVorbisStream(f, 0, bytes, static_cast<uint64_t>(granule), out, limits)) {
            // A stream that is returned holds exactly the frames its last page gives, all
            // finite, and its charge covers both copies of them.
            if (out.values.size() != static_cast<size_t>(granule) ||
                out.memory.bytes() != 2 * out.values.size() * sizeof(float)) {
                std::fprintf(stderr, "inconsistent stream: %zu values, %lld declared\n",
                             out.values.size(), static_cast<long long>(granule));
                std::abort();
            }
            for (float v : out.values)
                if (!std::isfinite(v)) std::abort();
        }
    }
    std::fclose(f);
    return 0;
}
