// Listens to a rendered WAV for a machine without a sound card: levels, onsets and pitch.
//   veldrun-analyze FILE.wav                        summary: length, peak, RMS, onsets, pitch
//   veldrun-analyze --pitch T [--duration D] FILE.wav  pitch of the window [T, T + D) seconds
//   veldrun-analyze --levels H FILE.wav             RMS and peak per window of H seconds
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/ProgramHelp.h"
#include "tools/analysis/AudioAnalysis.h"

using namespace veldrun;

namespace {

// One day, 86400 s, is the ceiling for both START and HOP; the --duration option has its own limit
// of 60 s.
constexpr double kMaxSeconds = 24.0 * 3600.0;
constexpr double kMinHopSeconds = 0.01;  // at most a hundred level lines per second of audio

const ProgramHelp kHelp{
    "veldrun-analyze",
    "measure a WAV file: length, levels, onset times and pitch",
    "FILE.wav",
    "Prints the length, peak and RMS of each channel, the onset times, and the pitch (Hz and\n"
    "MIDI note) after each onset of FILE.wav; for a machine without a sound card.\n"
    "With --pitch, only the pitch of one window; with --levels, RMS and peak per window.",
    "Exit status: 0 when the file was measured; 1 when it cannot be read (the reason is on\n"
    "standard error); 2 for an unknown option or a refused value."};

// Measures the left channel only. Seconds become sample indexes by truncation, so a start of 1.5 s
// at 48000 Hz is sample 72000.
void printPitch(const WavAudio& audio, double start, double duration) {
    const std::size_t from = std::size_t(start * audio.sampleRate);
    std::size_t count = std::size_t(duration * audio.sampleRate);
    // The sizes are unsigned, so a start past the end must be caught before the subtraction, which
    // would otherwise wrap to a huge count.
    if (from >= audio.left.size()) count = 0;
    else count = std::min(count, audio.left.size() - from);
    const double hz = estimatePitchHz(audio.left.data() + from, count, audio.sampleRate);
    // The printed end is the requested one, not the clipped one: in a 2 s file a window of 0.2 s
    // from 1.9 s prints 1.900..2.100, though only 0.1 s was measured.
    std::printf("pitch %.3f..%.3f s: %.2f Hz (MIDI %.2f)\n", start, start + duration, hz,
                midiNoteOf(hz));
}
}  // namespace

int main(int argc, char** argv) {
    // Negative lies outside the option's range and so means that --pitch was not given; 0 is a
    // valid start. For levelsHop, 0.0 plays the same part, being below kMinHopSeconds.
    double pitchStart = -1.0;
    double pitchDuration = 0.2;
    double levelsHop = 0.0;
    const std::vector<OptionSpec> table = {
        numberOption("pitch", "START", "print only the pitch of the window from START seconds",
                     pitchStart, 0.0, kMaxSeconds, "seconds"),
        numberOption("duration", "SECONDS", "the length of the --pitch window (default 0.2)",
                     pitchDuration, 0.01, 60.0, "seconds"),
        numberOption("levels", "HOP", "print RMS and peak per window of HOP seconds", levelsHop,
                     kMinHopSeconds, kMaxSeconds, "seconds"),
    };
    std::vector<std::string> operands;
    // A status of 0 or more ends the program with that exit code; a negative one means carry on.
    if (const int status = readProgramCommandLine(kHelp, table, argc, argv, &operands); status >= 0)
        return status;
    if (operands.size() != 1)
        return refuseCommandLine(kHelp, operands.empty() ? "no FILE.wav to measure"
                                                         : "only one FILE.wav may be given");
    // A --duration without --pitch is not refused here; it simply has no effect.
    if (pitchStart >= 0.0 && levelsHop > 0.0)
        return refuseCommandLine(kHelp, "--pitch and --levels exclude each other");
    WavAudio audio;
    std::string whyNot;
    if (!readWav(operands[0], audio, &whyNot)) {
        std::fprintf(stderr, "veldrun-analyze: cannot read %s: %s\n", operands[0].c_str(),
                     whyNot.c_str());
        return 1;
    }
    const std::size_t n = audio.left.size();
    if (pitchStart >= 0.0) {
        printPitch(audio, pitchStart, pitchDuration);
        return 0;
    }
    if (levelsHop > 0.0) {
        // At least one sample, since a hop of 0 would keep the loop from advancing. Truncation can
        // shorten the window: 0.01 s at 11025 Hz gives 110 samples.
        const std::size_t hop = std::max<std::size_t>(1, std::size_t(levelsHop * audio.sampleRate));
        for (std::size_t start = 0; start < n; start += hop) {
            // The last window may be shorter: 1000 samples with a hop of 441 give 441, 441 and
            // 118. The count comes from the left channel, so the right must be at least as long.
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
    // Onsets and the last sound come from the left channel, so a sound present only in the right
    // one goes unlisted.
    const auto onsets = onsetTimes(audio.left.data(), n, audio.sampleRate);
    std::printf("onsets (s):");
    for (double t : onsets) std::printf(" %.3f", t);
    std::printf("\nlast sound at %.3f s\n", lastSoundTime(audio.left.data(), n, audio.sampleRate));
    // The window begins 0.05 s after the onset, so an onset at 1.0 s is measured over 1.05..1.25
    // s. Onsets less than 0.25 s apart let the next sound into the window.
    for (double t : onsets) printPitch(audio, t + 0.05, 0.2);
    return 0;
}
