#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace veldrun {

// Points standard error at /dev/null for its lifetime. ALSA and JACK print their complaints
// about missing cards and servers straight to it while PortAudio probes them. Used only on
// the start-up thread before any other thread runs, at shutdown, and while
// MIDI input opens (before the audio starts).
class StderrSilencer {
public:
    StderrSilencer() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull >= 0) {
            dup2(devNull, STDERR_FILENO);
            close(devNull);
        }
    }
    ~StderrSilencer() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    StderrSilencer(const StderrSilencer&) = delete;
    StderrSilencer& operator=(const StderrSilencer&) = delete;

private:
    int saved_ = -1;
};

}  // namespace veldrun
