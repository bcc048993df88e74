// FLAC and Ogg FLAC files through the whole-file decoder and the sample buffer built from it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "banks/SampleLoad.h"
#include "support/TempDir.h"

using namespace veldrun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TempDir dir;
    const std::string path =
        dir.writeText("fuzzed.flac", std::string(reinterpret_cast<const char*>(data), size));
    const SampleRef buf = decodeFlacSample(path);
    if (!buf) return 0;
    // A buffer that is returned must be whole: both channels hold exactly `frames` values.
    if (buf->frames <= 0 || buf->left.size() != static_cast<size_t>(buf->frames) ||
        buf->right.size() != buf->left.size()) {
        std::fprintf(stderr, "inconsistent buffer: %d frames, %zu left, %zu right\n",
                     buf->frames, buf->left.size(), buf->right.size());
        std::abort();
    }
    // Integer samples scaled by 2^(bits - 1) land within -1..1.
    for (size_t i = 0; i < buf->left.size(); ++i) {
        if (std::fabs(buf->left[i]) <= 1.0f && std::fabs(buf->right[i]) <= 1.0f) continue;
        std::fprintf(stderr, "value out of range at frame %zu: %g %g\n", i,
                     static_cast<double>(buf->left[i]), static_cast<double>(buf->right[i]));
        std::abort();
    }
    return 0;
}
