#pragma once
// Cuts the byte stream of one connection into command lines.
#include <cstddef>
#include <functional>
#include <string>

#include "base/Limits.h"
#include "engine/ControlSocketLimits.h"

namespace veldrun {

using LineHandler = std::function<void(const std::string&)>;

struct LineAssembler {
    std::string pending;      // bytes after the last line feed, at most maxLineBytes
    bool discarding = false;  // inside an over-long line: skip up to its line feed
    std::size_t maxLineBytes = veldrun::kMaxCommandLineBytes;

    // Connection thread: hands every complete, non-empty line (without its line feed) to
    // onLine in arrival order. A line longer than maxLineBytes is dropped whole, and the
    // pending text never grows past the bound while it streams in. Bytes after the last
    // line feed wait for the next call; at the end of the stream they are simply dropped.
    void feed(const char* data, std::size_t size, const LineHandler& onLine);

    // True while bytes of a line have arrived without its line feed.
    bool holdsUnfinishedLine() const { return discarding || !pending.empty(); }

    // Forgets the pending text and skips the rest of the current line.
    void dropCurrentLine() {
        pending.clear();
        pending.shrink_to_fit();
        discarding = true;
    }
};

}  // namespace veldrun
