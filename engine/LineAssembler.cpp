/*
 * Splits incoming chunks at line feeds, carrying an unfinished line in pending, or its over-long
 * state in discarding, from one call to the next.
 */
#include "engine/LineAssembler.h"

#include <cstring>

namespace veldrun {

void LineAssembler::feed(const char* data, std::size_t size, const LineHandler& onLine) {
    while (size > 0) {
        const char* lineFeed = static_cast<const char*>(std::memchr(data, '\n', size));
        const std::size_t segment = lineFeed != nullptr ? std::size_t(lineFeed - data) : size;
        if (!discarding) {
            if (pending.size() + segment > maxLineBytes) {
                // Too long: forget what we have and skip the rest of this line.
                pending.clear();
                // clear alone keeps the capacity; this asks for the memory back.
                pending.shrink_to_fit();
                discarding = true;
            } else {
                pending.append(data, segment);
            }
        }
        if (lineFeed == nullptr) return;
        // A carriage return is kept, so "\r\n" hands on "\r".
        if (!discarding && !pending.empty()) onLine(pending);
        pending.clear();
        discarding = false;
        data += segment + 1;
        size -= segment + 1;
    }
}

}  // namespace veldrun
