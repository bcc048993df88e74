// The two bounded sample scans of a voice start: onset trimming and the automatic loop.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "render/VoicePool.h"

namespace veldrun {

namespace {

constexpr int64_t kOnsetScanFrames = 2200;   // how far a live note looks for its attack
constexpr float kOnsetThreshold = 0.015f;    // magnitude that counts as the attack
constexpr int64_t kOnsetLeadFrames = 4;      // frames kept before the attack
constexpr int64_t kLoopMinFrames = 512;      // shortest automatic loop, and its distance to the start
constexpr int64_t kLoopSearchFrames = 2400;  // each loop point is searched within this window

bool upwardCrossing(const float* v, int64_t i) { return v[i - 1] <= 0.0f && v[i] > 0.0f; }

}  // namespace

int trimOnset(const float* left, int frames, int start) {
    const int64_t last = static_cast<int64_t>(frames) - 1;
    if (start >= last) return start;
    const int64_t limit = std::min<int64_t>(static_cast<int64_t>(start) + kOnsetScanFrames, last);
    for (int64_t j = start; j < limit; ++j) {
        if (std::fabs(left[j]) >= kOnsetThreshold) {
            return static_cast<int>(std::max<int64_t>(start, j - kOnsetLeadFrames));
        }
    }
    return start;
}

bool findAutomaticLoop(const float* left, int start, int endFrame, int& loopStart, int& loopEnd) {
    // Search window: from about 48 % of the played part (at least 512 frames past the start)
    // to about 88 % (at least 64 frames before the end).
    const int64_t n = std::max<int64_t>(static_cast<int64_t>(start) + kLoopMinFrames,
                                        static_cast<int64_t>(0.48 * endFrame));
    const int64_t p = std::min<int64_t>(static_cast<int64_t>(endFrame) - 64,
                                        static_cast<int64_t>(0.88 * endFrame));
    if (!(p > n + 1024)) return false;

    int64_t s = n;
    const int64_t startLimit = std::min(n + kLoopSearchFrames, p - kLoopMinFrames);
    for (int64_t i = n + 1; i < startLimit; ++i) {
        if (upwardCrossing(left, i)) {
            s = i;
            break;
        }
    }
    if (s + kLoopMinFrames >= p) return false;

    int64_t e = p;
    const int64_t endLimit = std::max(s + kLoopMinFrames, p - kLoopSearchFrames) + 1;
    for (int64_t i = p; i >= endLimit; --i) {
        if (upwardCrossing(left, i)) {
            e = i;
            break;
        }
    }
    if (!(e > s + kLoopMinFrames)) return false;
    loopStart = static_cast<int>(s);
    loopEnd = static_cast<int>(e);
    return true;
}

}  // namespace veldrun
