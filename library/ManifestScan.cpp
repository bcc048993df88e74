// Value extraction by key within a byte range of a manifest or bank index text. These byte
// searches are the manifest format: they are deliberately not a JSON parser, and text that is
// not well-formed JSON is read by the same rules.
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "base/Text.h"

namespace veldrun {

namespace {

// Position just after the ':' that follows the quoted key within [from, to), or kNoPosition.
std::size_t findValueStart(const std::string& text, const std::string& key, std::size_t from,
                           std::size_t to) {
    if (from > text.size()) return kNoPosition;
    const std::string needle = "\"" + key + "\"";
    const std::size_t at = text.find(needle, from);
    if (at == std::string::npos || at >= to) return kNoPosition;
    const std::size_t colon = text.find(':', at + needle.size());
    if (colon == std::string::npos || colon >= to) return kNoPosition;
    return colon + 1;
}

// The "C" locale, so that '.' is the decimal point whatever the process locale says.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::string extractJsonString(const std::string& text, const std::string& key, std::size_t from,
                              std::size_t to) {
    const std::size_t valueStart = findValueStart(text, key, from, to);
    if (valueStart == kNoPosition) return {};
    // Whatever stands between the colon and the next quote (a number, null, an object) is
    // skipped: the next quote in the text opens the value.
    const std::size_t open = text.find('"', valueStart);
    if (open == std::string::npos || open >= to) return {};
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string::npos || close > to) return {};
    // No unescaping: a backslash is an ordinary byte, so an escaped quote ends the value.
    return text.substr(open + 1, close - open - 1);
}

double extractJsonNumber(const std::string& text, const std::string& key, double fallback,
                         std::size_t from, std::size_t to) {
    const std::size_t valueStart = findValueStart(text, key, from, to);
    if (valueStart == kNoPosition) return fallback;
    const std::size_t limit = to < text.size() ? to : text.size();
    std::size_t pos = valueStart;
    if (pos >= limit) return fallback;
    while (pos < limit &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
        ++pos;
    if (pos >= limit) return fallback;
    if (text.compare(pos, 4, "null") == 0) return fallback;
    // strtod would skip the other blanks (vertical tab, form feed) too; a number has to start
    // right here.
    const char first = text[pos];
    if (first == '\v' || first == '\f') return fallback;
    // The conversion reads as far as the number goes, past the limit if need be; the string's
    // terminating zero bounds it. Hexadecimal floats and inf/infinity/nan are accepted.
    const char* begin = text.c_str() + pos;
    char* end = nullptr;
    const double value = strtod_l(begin, &end, cLocale());
    if (end == begin) return fallback;
    return value;
}

}  // namespace veldrun
