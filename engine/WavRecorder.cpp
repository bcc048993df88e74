/*
 * Carries rendered audio from the audio thread to a sound file through a ring of stereo frames.
 * push copies frames in and advances writtenFrames; the writer thread drains them to libsndfile
 * and advances readFrames. Both totals keep growing and are reduced modulo ringFrames to find a
 * position, so their difference is the number of frames waiting. stopWavRecorder must follow the
 * last push, since the writer closes the file after its final drain.
 */
#include "engine/WavRecorder.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace veldrun {

void WavRecorder::push(const float* interleaved, std::uint32_t frames) {
    if (ringFrames == 0) return;
    const std::uint64_t write = writtenFrames.load(std::memory_order_relaxed);
    // Acquire pairs with the release in drainOnce: frames counted as read are finished with and
    // may be overwritten.
    const std::uint64_t read = readFrames.load(std::memory_order_acquire);
    if (ringFrames - std::size_t(write - read) < frames) {
        droppedFrames.fetch_add(frames, std::memory_order_relaxed);
        return;
    }
    const std::size_t start = std::size_t(write % ringFrames);
    // A block that meets the ring's end is split: with 4096 ring frames and 8000 written, start is
    // 3904, so 256 frames go in as 192 there and 64 at the front.
    const std::size_t first = std::min<std::size_t>(frames, ringFrames - start);
    std::memcpy(ring.get() + start * 2, interleaved, first * 2 * sizeof(float));
    std::memcpy(ring.get(), interleaved + first * 2, (frames - first) * 2 * sizeof(float));
    writtenFrames.store(write + frames, std::memory_order_release);
}

namespace {

// Writes every frame available now; false when there was nothing to write.
bool drainOnce(WavRecorder& recorder) {
    SNDFILE* file = static_cast<SNDFILE*>(recorder.file);
    const std::uint64_t read = recorder.readFrames.load(std::memory_order_relaxed);
    const std::uint64_t write = recorder.writtenFrames.load(std::memory_order_acquire);
    if (write == read) return false;
    const std::size_t start = std::size_t(read % recorder.ringFrames);
    // Stops at the ring's end; frames that wrapped to the front are taken by the next call.
    const std::size_t count =
        std::min<std::size_t>(std::size_t(write - read), recorder.ringFrames - start);
    sf_writef_float(file, recorder.ring.get() + start * 2, sf_count_t(count));
    recorder.readFrames.store(read + count, std::memory_order_release);
    return true;
}

void writerLoop(WavRecorder* recorder) {
    for (;;) {
        // Read before draining, so that once it is seen set, the drain below still collects
        // everything pushed before the stop.
        const bool stopping = recorder->stopRequested.load();
        bool wrote = false;
        while (drainOnce(*recorder)) wrote = true;
        if (stopping) break;
        if (!wrote) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sf_close(static_cast<SNDFILE*>(recorder->file));
    recorder->file = nullptr;
}

SF_INFO recordingFormat(double rate) {
    SF_INFO info{};
    info.samplerate = int(rate + 0.5);
    info.channels = 2;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    return info;
}

// Takes an opened recording file: sets its header modes, sizes the ring and starts the writer.
bool startWriting(WavRecorder& recorder, SNDFILE* file, double rate, double ringSeconds) {
    if (file == nullptr) return false;
    // Written as a plain WAV until its size needs RF64; set before the first frame.
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // Rewrite the header after every write, so that a killed engine leaves a playable file.
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // 48000 Hz and 2 seconds give 96000 frames; 0.05 seconds would give 2400 and is raised to
    // 4096.
    recorder.ringFrames = std::max<std::size_t>(std::size_t(rate * ringSeconds), 4096);
    recorder.ring = std::make_unique<float[]>(recorder.ringFrames * 2);
    // Set before the thread starts, because writerLoop uses it at once.
    recorder.file = file;
    try {
        recorder.writer = std::thread(writerLoop, &recorder);
    } catch (const std::system_error&) {
        sf_close(file);
        recorder.file = nullptr;
        // Back to zero, so that push ignores its input when no writer exists to drain it.
        recorder.ringFrames = 0;
        return false;
    }
    return true;
}

}  // namespace

bool startWavRecorder(WavRecorder& recorder, const std::string& path, double rate,
                      double ringSeconds) {
    SF_INFO info = recordingFormat(rate);
    return startWriting(recorder, sf_open(path.c_str(), SFM_WRITE, &info), rate, ringSeconds);
}

bool startWavRecorder(WavRecorder& recorder, SF_VIRTUAL_IO& io, void* user, double rate,
                      double ringSeconds) {
    SF_INFO info = recordingFormat(rate);
    return startWriting(recorder, sf_open_virtual(&io, SFM_WRITE, &info, user), rate, ringSeconds);
}

void stopWavRecorder(WavRecorder& recorder) {
    // Not joinable when the recorder never started or was stopped already.
    if (!recorder.writer.joinable()) return;
    recorder.stopRequested.store(true);
    recorder.writer.join();
}

}  // namespace veldrun
