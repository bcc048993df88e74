#include "render/ChannelStrip.h"

void processChannelStrip(ChannelDspState& s, const float* busLeft, const float* busRight, int n,
                         double sampleRate, float* mixLeft, float* mixRight, float* sendLeft,
                         float* sendRight) {
    (void)s; (void)busLeft; (void)busRight; (void)n; (void)sampleRate; (void)mixLeft;
    (void)mixRight; (void)sendLeft; (void)sendRight;
}
