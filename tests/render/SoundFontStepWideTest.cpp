// The eight-frame step of a SoundFont voice against the plain per-frame computation it
// stands for: cubic interpolation, the two-pole low-pass and the ramped mix.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/SoundFontStepWide.h"

using namespace veldrun;

namespace {

// Checks the vector renderer against a scalar reference written out in the test. For each case the
// renderer runs several consecutive calls, feeding its returned position and filter state into the
// next. The reference then walks the same frames one by one from the same starting values, so an
// error in what is carried between calls shows up as well as one inside a call.
float cubicAt(const float* x, double position) {
    const auto k = static_cast<long>(position);
    const float f = static_cast<float>(position - static_cast<double>(k));
    // Reads one sample before the position and two after, so k must be at least 1: position 10.3
    // gives k = 10, f = 0.3 and samples 9 to 12.
    const float x0 = x[k - 1], x1 = x[k], x2 = x[k + 1], x3 = x[k + 2];
    return x1 + 0.5f * f * (x2 - x0 + f * (2 * x0 - 5 * x1 + 4 * x2 - x3 + f * (3 * (x1 - x2) + x3 - x0)));
}

struct StepCase {
    double step;
    bool filterOn;
    // Both coefficient sets pass a constant unchanged, as 4 * b0 equals 1 + a1 + a2: 0.07 for the
    // first, 0.8 for the second.
    float b0, a1, a2;  // a resonant low-pass near 2 kHz, or unused
};

}  // namespace

TEST(SoundFontStepWide, MatchesThePerFrameComputationOverConsecutiveSteps) {
    if (!soundFontStepWideAvailable()) GTEST_SKIP() << "this processor has no AVX2 and FMA";
    std::vector<float> data(20000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = 0.6f * std::sin(0.05f * i) + 0.3f * std::sin(0.71f * i + 1.0f);
    const StepCase cases[] = {
        {1.0, false, 0, 0, 0},
        {0.37, true, 0.0175f, -1.8446f, 0.9146f},
        {2.9, true, 0.0175f, -1.8446f, 0.9146f},
        {1.0 / 1024.0, true, 0.2f, -0.5f, 0.3f},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << " filter " << c.filterOn);
        const int len = 64, steps = 6;
        // Non-zero contents show that the voice is added to the buffers, not written over them.
        std::vector<float> left(len * steps, 0.25f), right(len * steps, -0.25f);
        SoundFontFilterState st{0.1f, -0.2f, 0.05f, 0.02f};
        double position = 10.3;
        for (int k = 0; k < steps; ++k) {
            const SoundFontStepGains gains{0.5f + 0.01f * k, 0.001f, 0.25f, -0.002f};
            position = renderSoundFontStepWide(data.data(), position, c.step, len,
                                               {c.filterOn, c.b0, c.a1, c.a2}, st, gains,
                                               left.data() + k * len, right.data() + k * len);
        }
        EXPECT_NEAR(position, 10.3 + c.step * len * steps, 1e-6);

        float x1 = 0.1f, x2 = -0.2f, y1 = 0.05f, y2 = 0.02f;
        double p = 10.3;
        for (int k = 0; k < steps; ++k) {
            const SoundFontStepGains gains{0.5f + 0.01f * k, 0.001f, 0.25f, -0.002f};
            for (int j = 0; j < len; ++j) {
                const float in = cubicAt(data.data(), p);
                float y = in;
                if (c.filterOn) {
                    y = c.b0 * (in + 2.0f * x1 + x2) - c.a1 * y1 - c.a2 * y2;
                    // The older values must move before x1 and y1 are overwritten.
                    x2 = x1;
                    x1 = in;
                    y2 = y1;
                    y1 = y;
                }
                const int at = k * len + j;
                // The ramp counts from j + 1, so the first call's left gain runs from 0.501 to
                // 0.564.
                ASSERT_NEAR(left[at], 0.25f + y * (gains.left + gains.slopeLeft * (j + 1)), 2e-5)
                    << "frame " << at;
                ASSERT_NEAR(right[at], -0.25f + y * (gains.right + gains.slopeRight * (j + 1)), 2e-5)
                    << "frame " << at;
                p += c.step;
            }
        }
        if (c.filterOn) {
            EXPECT_NEAR(st.x1, x1, 1e-5);
            EXPECT_NEAR(st.y1, y1, 1e-4);
        }
    }
}
