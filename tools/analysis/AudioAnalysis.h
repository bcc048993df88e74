#pragma once
// Measurements on rendered audio, used by the end-to-end tests and by veldrun-analyze:
// levels, onsets and pitch. Offline only; nothing here runs on the audio path.
#include <cstddef>
#include <string>
#include <vector>

namespace veldrun {

struct WavAudio {
    double sampleRate = 0.0;
    std::vector<float> left;   // mono files fill left and right alike
    std::vector<float> right;
};

// Reads any file libsndfile reads; false when it cannot.
// The largest file read whole: an hour at 48 kHz, in frames, and its channels.
constexpr long long kMaxAnalysisFrames = 3600LL * 48000;
constexpr int kMaxAnalysisChannels = 64;
// Reads a sound file whole; false, with the reason in *whyNot when given, when it cannot.
bool readWav(const std::string& path, WavAudio& audio, std::string* whyNot = nullptr);

// Root mean square and absolute peak of n samples.
double rmsOf(const float* x, std::size_t n);
double peakOf(const float* x, std::size_t n);

// Fundamental frequency in Hz of n samples (difference function with cumulative-mean
// normalisation and parabolic refinement), searched between minHz and maxHz; 0 when no
// periodicity is found.
double estimatePitchHz(const float* x, std::size_t n, double sampleRate, double minHz = 30.0,
                       double maxHz = 4000.0);

// Times in seconds where the level in hops of `hop` samples rises from below `floorLevel`
// (linear RMS) to at least `floorLevel` and at least riseRatio times the previous hop.
std::vector<double> onsetTimes(const float* x, std::size_t n, double sampleRate,
                               std::size_t hop = 128, double floorLevel = 0.003,
                               double riseRatio = 4.0);

// The last time in seconds at which the level in hops of `hop` samples is above floorLevel;
// -1 when it never is.
double lastSoundTime(const float* x, std::size_t n, double sampleRate, std::size_t hop = 128,
                     double floorLevel = 0.001);

// MIDI note number (fractional) of a frequency, A4 = 440 Hz = 69.
double midiNoteOf(double hz);

}  // namespace veldrun
