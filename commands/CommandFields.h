#pragma once
// Lenient readings of command fields: the longest leading number, else 0, never an error.
// Callers clamp the readings to their own ranges.
#include <cstdint>
#include <string>
#include <vector>

namespace veldrun {

using CommandFields = std::vector<std::string>;

// Leading " \t\n\v\f\r" skipped, optional sign, decimal digits; no digits reads 0.
// Saturates at the 32-bit range, so a huge value cannot wrap into a small one.
int32_t readIntField(const std::string& field);

// The longest prefix the C-locale string-to-double conversion accepts ('.' as the decimal
// point whatever the process locale; hex floats, inf, infinity, nan). NaN reads 0;
// infinities are kept for callers that clamp them.
double readRealField(const std::string& field);

// As readRealField, but an infinity reads 0 too: for values stored without a clamp.
double readFiniteRealField(const std::string& field);

// Any integer reading other than 0 is true.
bool readFlagField(const std::string& field);

// Field i of a line as an integer, real or flag; 0 when the line is shorter.
int32_t intAt(const CommandFields& f, std::size_t i);
double realAt(const CommandFields& f, std::size_t i);
double finiteRealAt(const CommandFields& f, std::size_t i);
bool flagAt(const CommandFields& f, std::size_t i);
// Field i as a real with infinities narrowed to the largest finite doubles.
double saturatedRealAt(const CommandFields& f, std::size_t i);
// Field i as a real, or absent when the line is shorter or the field reads NaN.
double realAtOr(const CommandFields& f, std::size_t i, double absent);

// value limited to lo..hi; infinities go to the bounds (NaN never reaches here).
double clampReal(double value, double lo, double hi);
int32_t clampInt(int32_t value, int32_t lo, int32_t hi);

// dB clamped to lo..hi, then 10^(dB / 20) as a linear gain.
float dbToGainClamped(double db, double lo, double hi);

// A finite double narrowed to float without leaving float's range (no undefined conversion).
float toFloatSaturated(double value);

}  // namespace veldrun
