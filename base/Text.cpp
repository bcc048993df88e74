/*
 * Trims, splits and normalizes byte strings and reads integers from them without throwing on
 * malformed input. Each function works on its argument alone and returns a new value, so calls
 * need no order.
 */
#include "base/Text.h"

#include <algorithm>
#include <limits>

namespace veldrun {

namespace {
// Takes an unsigned char because bytes from 128 up would be negative as a signed char and pass for
// blanks.
bool isBlank(unsigned char c) { return c <= 32; }
}  // namespace

std::string trimStr(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isBlank(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::vector<std::string> splitPipe(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // The piece after the last separator is pushed too, so empty text gives one empty field and
    // "a||b" split at '|' gives "a", "" and "b".
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string toLowerStr(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string normalizeKey(const std::string& text) {
    std::string lowered = toLowerStr(text);
    // Runs on the lowered text, so "Piano 01.JSON" becomes "piano01". A bare ".json" is too short
    // to be cut and gives "json".
    if (lowered.size() >= 6 && lowered.compare(lowered.size() - 5, 5, ".json") == 0)
        lowered.resize(lowered.size() - 5);
    std::string key;
    key.reserve(lowered.size());
    for (char c : lowered)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key.push_back(c);
    return key;
}

int32_t leadingInt32(const std::string& field) {
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    int64_t value = 0;
    // One past the int32 maximum, so that -2147483648 can still be reached. Capping at every digit
    // keeps the 64-bit product from overflowing, however long the digit run.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (field[i] - '0'), kLimit);
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace veldrun
