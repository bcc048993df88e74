#pragma once
// Opening files that the engine reads from folders a user points it at. Only regular files
// are read: a FIFO would block the open or the read forever, a device (/dev/zero) never
// ends, and a folder is not data. Control side only.
#include <cstdint>
#include <cstdio>
#include <string>

namespace veldrun {

// Opens path for reading when it is a regular file. The open itself uses O_NONBLOCK, so a
// FIFO with no writer cannot block it; fstat on the open descriptor then decides (a check
// before the open could be raced by swapping the file). Returns the stream, or nullptr with
// the reason; *sizeBytes receives the file size when it is given.
std::FILE* openRegularFile(const std::string& path, std::string& reason,
                           int64_t* sizeBytes = nullptr);

// The whole regular file at path, refused without reading when it holds more than maxBytes.
// The read stops at maxBytes as well, so a file that grows while it is read cannot run on.
bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text,
                     std::string& reason);

// Closes the stream it holds when it goes out of scope.
struct FileCloser {
    std::FILE* f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

}  // namespace veldrun
