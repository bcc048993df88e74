#pragma once
// Conversion of numbers read from manifests and the bank index into record members. A value
// that is not finite, or does not fit the member, is read as the member's default.
#include <cmath>
#include <cstdint>
#include <limits>

namespace veldrun {

// Truncated toward zero; the default when not finite or outside the int32 range.
inline int32_t manifestInt32(double value, int32_t fallback) {
    if (!std::isfinite(value)) return fallback;
    const double truncated = std::trunc(value);
    if (truncated < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        truncated > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return fallback;
    return static_cast<int32_t>(truncated);
}

// Rounded to single precision; the default when not finite before or after rounding.
inline float manifestFloat(double value, float fallback) {
    if (!std::isfinite(value)) return fallback;
    const float rounded = static_cast<float>(value);
    if (!std::isfinite(rounded)) return fallback;
    return rounded;
}

// For members a later clamp bounds (gain, pan, tuning): NaN reads as the default, while an
// infinity or a value beyond float's range reads as the largest float of its sign, so the
// clamp, not the default, decides.
inline float manifestFloatSaturated(double value, float fallback) {
    if (std::isnan(value)) return fallback;
    const double largest = static_cast<double>(std::numeric_limits<float>::max());
    return static_cast<float>(value < -largest ? -largest : (value > largest ? largest : value));
}

}  // namespace veldrun
