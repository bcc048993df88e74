#include "render/MasterBus.h"

float softLimit(float y) { return y; }

void processMasterBus(MasterDspState& state, const MasterSettings& settings,
                      const float* mixLeft, const float* mixRight, int n, float* out) {
    (void)state;
    for (int i = 0; i < n; ++i) {
        out[2 * i] = mixLeft[i] * settings.masterGain;
        out[2 * i + 1] = mixRight[i] * settings.masterGain;
    }
}
