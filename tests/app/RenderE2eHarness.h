#pragma once
// Renders command scripts through the real veldrun-render program and measures the result,
// for the end-to-end tests that judge the engine by what it outputs.
#include <cstddef>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "tools/analysis/AudioAnalysis.h"

namespace veldrun {

// The demo bank in the source tree.
std::string demoBankDir();

// Writes script into dir, renders it for seconds with the given bank and reads the WAV back.
// False (with a test failure recorded) when the renderer fails or its output cannot be read.
bool renderScript(const TempDir& dir, const std::string& script, double seconds,
                  WavAudio& audio, const std::string& bank = demoBankDir(),
                  const std::string& outName = "out.wav");

// Frame index of a time in seconds.
std::size_t frameAt(const WavAudio& audio, double seconds);

// RMS and peak of both channels together between two times in seconds.
double rmsBetween(const WavAudio& audio, double from, double to);
double peakBetween(const WavAudio& audio, double from, double to);

// Pitch of the left channel in the window [start, start + duration) seconds.
double pitchBetween(const WavAudio& audio, double start, double duration);

// Frames where a sound begins after at least gapSec of silence: the first frame above
// `level` after a run of frames all below it. Exact to the frame, for dry renders.
std::vector<std::size_t> soundStarts(const std::vector<float>& x, double sampleRate,
                                     double gapSec = 0.05, float level = 1e-4f);

// Distance in cents between two frequencies.
double centsBetween(double hz, double referenceHz);

}  // namespace veldrun
