#include "commands/CommandFields.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "engine/CommandProblems.h"

namespace veldrun {

namespace {

bool isLeadingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The "C" locale, made once: strtod alone would follow the process locale's decimal point.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Field i of a line, when present and not a number as a whole, is noted as a problem of the
// line (the lenient reading is still used).
constexpr std::size_t kQuotedFieldBytes = 40;
void noteUnreadable(const CommandFields& f, std::size_t i) {
    noteCommandProblem("field " + std::to_string(i) + " \"" + f[i].substr(0, kQuotedFieldBytes) +
                           "\" is not a number",
                       false);
}

// An integer as a whole: optional sign, digits, spaces only around them.
bool wholeInteger(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && isLeadingSpace(text[i])) ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits) return false;
    while (i < n && isLeadingSpace(text[i])) ++i;
    return i == n;
}

// A real number as a whole: what strtod takes, with spaces only around it, and not NaN.
bool wholeReal(const std::string& text) {
    const locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(nullptr)) return true;
    if (text.find('\0') != std::string::npos) return false;
    const char* begin = text.c_str();
    while (*begin != '\0' && isLeadingSpace(*begin)) ++begin;
    char* end = nullptr;
    const double value = strtod_l(begin, &end, locale);
    if (end == begin || std::isnan(value)) return false;
    while (*end != '\0' && isLeadingSpace(*end)) ++end;
    return *end == '\0';
}

}  // namespace

int32_t readIntField(const std::string& field) {
    std::size_t i = 0;
    const std::size_t n = field.size();
    while (i < n && isLeadingSpace(field[i])) ++i;
    bool negative = false;
    if (i < n && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    // Accumulate in 64 bits and stop growing once past the 32-bit range.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; i < n && field[i] >= '0' && field[i] <= '9'; ++i)
        magnitude = std::min<int64_t>(magnitude * 10 + (field[i] - '0'), kLimit);
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

double readRealField(const std::string& field) {
    const locale_t locale = cLocale();
    // Without a C locale object (out of memory at first use) the field reads 0.
    if (locale == static_cast<locale_t>(nullptr)) return 0.0;
    // c_str stops at an embedded NUL, which no number contains anyway.
    const double value = strtod_l(field.c_str(), nullptr, locale);
    return std::isnan(value) ? 0.0 : value;
}

double readFiniteRealField(const std::string& field) {
    const double value = readRealField(field);
    return std::isfinite(value) ? value : 0.0;
}

bool readFlagField(const std::string& field) { return readIntField(field) != 0; }

int32_t intAt(const CommandFields& f, std::size_t i) {
    if (i >= f.size()) return 0;
    if (!wholeInteger(f[i])) noteUnreadable(f, i);
    return readIntField(f[i]);
}
double realAt(const CommandFields& f, std::size_t i) {
    if (i >= f.size()) return 0.0;
    if (!wholeReal(f[i])) noteUnreadable(f, i);
    return readRealField(f[i]);
}
double finiteRealAt(const CommandFields& f, std::size_t i) {
    if (i >= f.size()) return 0.0;
    if (!wholeReal(f[i])) noteUnreadable(f, i);
    return readFiniteRealField(f[i]);
}
double saturatedRealAt(const CommandFields& f, std::size_t i) {
    return clampReal(realAt(f, i), -DBL_MAX, DBL_MAX);
}
double realAtOr(const CommandFields& f, std::size_t i, double absent) {
    if (i >= f.size()) return absent;
    if (!wholeReal(f[i])) noteUnreadable(f, i);
    const locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(nullptr)) return absent;
    const double value = strtod_l(f[i].c_str(), nullptr, locale);
    return std::isnan(value) ? absent : value;
}
bool flagAt(const CommandFields& f, std::size_t i) {
    if (i >= f.size()) return false;
    if (!wholeInteger(f[i])) noteUnreadable(f, i);
    return readFlagField(f[i]);
}

double clampReal(double value, double lo, double hi) { return std::min(std::max(value, lo), hi); }
int32_t clampInt(int32_t value, int32_t lo, int32_t hi) { return std::min(std::max(value, lo), hi); }

float dbToGainClamped(double db, double lo, double hi) {
    return static_cast<float>(std::pow(10.0, clampReal(db, lo, hi) / 20.0));
}

float toFloatSaturated(double value) {
    return static_cast<float>(clampReal(value, -static_cast<double>(FLT_MAX), FLT_MAX));
}

}  // namespace veldrun
