// Listens to a rendered WAV for a machine without a sound card: levels, onsets and pitch.
//   veldrun-analyze FILE.wav                 summary: length, peak, RMS, onsets, pitch
//   veldrun-analyze FILE.wav --pitch T D     pitch of the window [T, T + D) seconds
//   veldrun-analyze FILE.wav --levels H      RMS and peak per window of H seconds
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "tools/analysis/AudioAnalysis.h"

using namespace veldrun;

namespace {
void usage() {
    std::printf(
        "usage: veldrun-analyze FILE.wav [--pitch START DURATION] [--levels HOP_SECONDS]\n"
        "Prints length, peak and RMS, onset times, and pitch (Hz and MIDI note) of a WAV.\n"
        "  --help, --version\n");
}

void printPitch(const WavAudio& audio, double start, double duration) {
    const std::size_t from = std::size_t(start * audio.sampleRate);
    std::size_t count = std::size_t(duration * audio.sampleRate);
    if (from >= audio.left.size()) count = 0;
    else count = std::min(count, audio.left.size() - from);
    const double hz = estimatePitchHz(audio.left.data() + from, count, audio.sampleRate);
    std::printf("pitch %.3f..%.3f s: %.2f Hz (MIDI %.2f)\n", start, start + duration, hz,
                midiNoteOf(hz));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help") {
        usage();
        return argc < 2 ? 2 : 0;
    }
    if (std::string(argv[1]) == "--version") {
        std::printf("veldrun-analyze %s\n", VELDRUN_VERSION);
        return 0;
    }
    WavAudio audio;
    if (!readWav(argv[1], audio)) {
        std::fprintf(stderr, "veldrun-analyze: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::size_t n = audio.left.size();
    if (argc >= 5 && std::string(argv[2]) == "--pitch") {
        printPitch(audio, std::atof(argv[3]), std::atof(argv[4]));
        return 0;
    }
    if (argc >= 4 && std::string(argv[2]) == "--levels") {
        const std::size_t hop = std::max<std::size_t>(1, std::size_t(std::atof(argv[3]) * audio.sampleRate));
        for (std::size_t start = 0; start < n; start += hop) {
            const std::size_t count = std::min(hop, n - start);
            std::printf("%8.3f s  rms L %.5f R %.5f  peak L %.5f R %.5f\n",
                        double(start) / audio.sampleRate, rmsOf(&audio.left[start], count),
                        rmsOf(&audio.right[start], count), peakOf(&audio.left[start], count),
                        peakOf(&audio.right[start], count));
        }
        return 0;
    }
    std::printf("length %.3f s at %.0f Hz\n", double(n) / audio.sampleRate, audio.sampleRate);
    std::printf("peak L %.5f R %.5f, rms L %.5f R %.5f\n", peakOf(audio.left.data(), n),
                peakOf(audio.right.data(), n), rmsOf(audio.left.data(), n),
                rmsOf(audio.right.data(), n));
    const auto onsets = onsetTimes(audio.left.data(), n, audio.sampleRate);
    std::printf("onsets (s):");
    for (double t : onsets) std::printf(" %.3f", t);
    std::printf("\nlast sound at %.3f s\n", lastSoundTime(audio.left.data(), n, audio.sampleRate));
    for (double t : onsets) printPitch(audio, t + 0.05, 0.2);
    return 0;
}
