#pragma once
// The drive stage of a channel strip: four saturation models on one shape,
// wet = (tanh(x * inGain + bias) - bias) * outGain, in single precision.
#include <bit>
#include <cmath>
#include <cstdint>

namespace veldrun {

struct DriveShape {
    float inGain = 1.0f;
    float bias = 0.0f;
    float outGain = 1.0f;
};

// Per block: the shape of model fxType at drive amount d (0..1). Any model number other
// than 2, 3 or 4 is the plain drive.
DriveShape makeDriveShape(int fxType, float d);

namespace drive {

// e^y for y in 0..20, single precision. y = n ln2 + r with |r| <= ln2 / 2; e^r from its
// Taylor series to r^7 (truncation below 6e-9 relative), 2^n written into the exponent.
inline float expUpTo20(float y) {
    constexpr float kLog2e = 1.44269504f;
    constexpr float kLn2Hi = 0.693145751953125f;  // ln 2 split so n * kLn2Hi is exact
    constexpr float kLn2Lo = 1.42860677e-06f;
    const int n = static_cast<int>(y * kLog2e + 0.5f);  // y >= 0: truncation rounds
    const float nf = static_cast<float>(n);
    const float r = (y - nf * kLn2Hi) - nf * kLn2Lo;
    const float p =
        1.0f + r * (1.0f + r * (0.5f + r * (1.0f / 6 + r * (1.0f / 24 + r * (1.0f / 120 +
                                  r * (1.0f / 720 + r * (1.0f / 5040)))))));
    return p * std::bit_cast<float>(static_cast<std::int32_t>((n + 127) << 23));
}

// tanh in single precision, within 2e-7 of the exact value, without branches or calls so
// that a loop of it vectorises (render/ is built with -fno-trapping-math for that). Below |x| = 0.5 the odd Taylor series to x^15 (truncation
// below 5e-9); above, 1 - 2 / (e^(2|x|) + 1). From |x| = 10 on it is exactly +-1.
inline float fastTanh(float x) {
    // Infinities saturate; NaN takes the outer branch (+-1), keeping the float-to-int
    // conversion below defined.
    const float a = std::fabs(x) < 10.0f ? std::fabs(x) : 10.0f;
    const float x2 = x * x;
    const float series =
        x + x * x2 * (-1.0f / 3 + x2 * (2.0f / 15 + x2 * (-17.0f / 315 + x2 * (62.0f / 2835 +
                     x2 * (-1382.0f / 155925 + x2 * (21844.0f / 6081075 +
                                                     x2 * (-929569.0f / 638512875)))))));
    const float e = expUpTo20(2.0f * a);
    const float outer = std::copysign(1.0f - 2.0f / (e + 1.0f), x);
    return a < 0.5f ? series : outer;
}

}  // namespace drive

inline float driveSample(const DriveShape& shape, float x) {
    return (drive::fastTanh(x * shape.inGain + shape.bias) - shape.bias) * shape.outGain;
}

}  // namespace veldrun
