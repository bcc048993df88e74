/*
 * Opens a path first and judges the open descriptor afterwards, then hands out a stream that the
 * caller must close. readRegularFile builds on this: it takes the size from fstat as a first
 * guess, reads that much, and goes on in chunks up to the cap. When either function fails, reason
 * says why.
 */
#include "base/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veldrun {

std::FILE* openRegularFile(const std::string& path, std::string& reason, int64_t* sizeBytes) {
    // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY stops a terminal
    // at this path from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        reason = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = S_ISDIR(info.st_mode)    ? "a folder, not a file"
                 : S_ISFIFO(info.st_mode) ? "a FIFO, not a regular file"
                                          : "a device or socket, not a regular file";
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes both; on failure the descriptor
    // still has to be closed here.
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        reason = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (sizeBytes) *sizeBytes = static_cast<int64_t>(info.st_size);
    return file;
}

bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text,
                     std::string& reason) {
    text.clear();
    int64_t size = 0;
    std::FILE* file = openRegularFile(path, reason, &size);
    if (!file) return false;
    // Checked before the resize, so an oversized file never causes a large allocation.
    if (static_cast<uint64_t>(size) > maxBytes) {
        std::fclose(file);
        reason = "larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    text.resize(static_cast<std::size_t>(size));
    std::size_t got = std::fread(text.data(), 1, text.size(), file);
    // A file that grew since fstat: read on, but never past the cap.
    char chunk[4096];
    // A short first read skips this loop. A reported size of 0 enters it, so content that fstat
    // did not count is still read.
    while (got == text.size() && !std::ferror(file)) {
        const std::size_t more = std::fread(chunk, 1, sizeof chunk, file);
        if (more == 0) break;
        if (text.size() + more > maxBytes) {
            std::fclose(file);
            text.clear();
            reason = "larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        text.append(chunk, more);
        got = text.size();
    }
    const bool failed = std::ferror(file) != 0;
    if (failed) reason = std::strerror(errno);
    std::fclose(file);
    // If the file shrank, this cuts the unread tail: 600 bytes read of 1000 expected leave 600,
    // not 400 zeros after them.
    text.resize(got);
    if (failed) text.clear();
    return !failed;
}

}  // namespace veldrun
