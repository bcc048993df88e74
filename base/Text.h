#pragma once
// Byte-string helpers shared by the command protocol, the voice library and the
// SoundFont banks. No character encoding is interpreted; they keep no state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veldrun {

// The text without leading and trailing bytes 0..32.
std::string trimStr(const std::string& text);
// Fields of text split at every separator; n separators give n + 1 fields, empty ones kept.
std::vector<std::string> splitPipe(const std::string& text, char separator);
// 'A'..'Z' lower-cased; every other byte unchanged.
std::string toLowerStr(const std::string& text);
// Lookup-key normal form: lower-cased, a trailing ".json" removed, only a-z and 0-9 kept.
std::string normalizeKey(const std::string& text);
// The leading decimal integer of a field, as atoi reads it (leading blanks and a sign
// allowed, no digits give 0), saturated at the int32 range.
int32_t leadingInt32(const std::string& field);

// "none": the largest position, standing for the end of the text.
constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);
// The string value of key within [from, to), or "" (see the manifest format).
std::string extractJsonString(const std::string& text, const std::string& key, std::size_t from,
                              std::size_t to);
// The numeric value of key within [from, to), or fallback.
double extractJsonNumber(const std::string& text, const std::string& key, double fallback,
                         std::size_t from, std::size_t to);

}  // namespace veldrun
