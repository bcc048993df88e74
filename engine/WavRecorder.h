#pragma once
// --record: a copy of everything rendered, written to a 32-bit float stereo WAV. The audio
// thread only copies into a lock-free single-producer, single-consumer ring; a writer
// thread does the file I/O. When the writer falls behind, whole callbacks are dropped from
// the recording, never from the audio.
//
// A recording's length is not known when it starts, so the file is opened as RF64 with
// libsndfile's downgrade on: while the file is under the 4 GiB a RIFF header can count it is
// a plain RIFF WAV (float samples, extensible format chunk) whose JUNK chunk keeps room for
// RF64's 64-bit sizes; the first header rewrite past that limit turns it into RF64 in place.
// A long take neither wraps its sizes nor stops at 4 GiB.
#include <sndfile.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace veldrun {

struct WavRecorder {
    std::unique_ptr<float[]> ring;  // interleaved stereo frames
    std::size_t ringFrames = 0;
    std::atomic<std::uint64_t> writtenFrames{0};  // producer's total, released after the copy
    std::atomic<std::uint64_t> readFrames{0};     // consumer's total
    std::atomic<std::uint64_t> droppedFrames{0};
    std::atomic<bool> stopRequested{false};
    void* file = nullptr;  // SNDFILE*, owned by the writer thread once it runs
    std::thread writer;

    // Audio thread: copies frames of interleaved stereo, or drops them all when they do not fit.
    void push(const float* interleaved, std::uint32_t frames);
};

// Start-up thread: opens path as a 32-bit float stereo WAV at rate (Hz) with a ring of
// ringSeconds and starts the writer thread. False, with nothing left open, on failure.
bool startWavRecorder(WavRecorder& recorder, const std::string& path, double rate,
                      double ringSeconds);

// The same, writing through libsndfile's virtual I/O instead of a file (io and user outlive
// the recorder): lets a test take a recording past 4 GiB without a disk to hold it.
bool startWavRecorder(WavRecorder& recorder, SF_VIRTUAL_IO& io, void* user, double rate,
                      double ringSeconds);

// Control side, after the audio has stopped: writes what is left and closes the file.
void stopWavRecorder(WavRecorder& recorder);

}  // namespace veldrun
