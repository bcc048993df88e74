// Value extraction by key within a byte range of a manifest or bank index text.
#include "library/Text.h"

std::string extractJsonString(const std::string& text, const std::string& key, std::size_t from,
                              std::size_t to) {
    (void)text; (void)key; (void)from; (void)to;
    return {};
}

double extractJsonNumber(const std::string& text, const std::string& key, double fallback,
                         std::size_t from, std::size_t to) {
    (void)text; (void)key; (void)from; (void)to;
    return fallback;
}
