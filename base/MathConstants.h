#pragma once
// Mathematical constants the signal code shares.

namespace veldrun {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

}  // namespace veldrun
