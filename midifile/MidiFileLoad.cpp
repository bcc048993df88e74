/*
 * Opens a file, checks its type and size on the open descriptor and reads it whole into memory,
 * then passes the bytes to readMidiFile. Either step can fail with its reason in whyNot.
 */
#include "midifile/MidiFileLoad.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Limits.h"

namespace veldrun {

namespace {

bool readCapped(const std::string& path, std::string& bytes, std::string& whyNot) {
    // O_NONBLOCK keeps the open of a FIFO that has no writer from hanging; the S_ISREG check below
    // then turns it away.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        whyNot = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        whyNot = path + " is not a regular file";
        return false;
    }
    // Checked before the resize, so an oversized file costs no memory.
    if (std::size_t(st.st_size) > kMaxMidiFileBytes) {
        close(fd);
        whyNot = path + " is larger than " + std::to_string(kMaxMidiFileBytes >> 20) + " MiB";
        return false;
    }
    bytes.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    // One read may return fewer bytes than asked for, hence the loop.
    while (done < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got <= 0) break;
        done += std::size_t(got);
    }
    close(fd);
    bytes.resize(done);
    return true;
}

}  // namespace

bool loadMidiFile(const std::string& path, MidiFile& file, std::string& whyNot) {
    std::string bytes;
    if (!readCapped(path, bytes, whyNot)) return false;
    if (!readMidiFile(bytes, file, whyNot)) {
        whyNot = path + ": " + whyNot;
        return false;
    }
    return true;
}

}  // namespace veldrun
