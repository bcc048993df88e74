/*
 * Reads sound files into left and right channels and measures plain sample arrays. The level
 * functions work on a whole array, while onsetTimes() and lastSoundTime() apply rmsOf() to
 * successive hops and turn hop positions into seconds. estimatePitchHz() compares the signal with
 * delayed copies of itself, and midiNoteOf() turns a frequency into a note number.
 */
#include "tools/analysis/AudioAnalysis.h"

#include <fcntl.h>
#include <sndfile.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cmath>

namespace veldrun {

bool readWav(const std::string& path, WavAudio& audio, std::string* whyNot) {
    // libsndfile words a missing file as "System error :"; the system's own reason comes first.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (whyNot != nullptr) *whyNot = std::strerror(errno);
        return false;
    }
    SF_INFO info{};
    // SF_TRUE hands the descriptor over, so sf_close() closes it too.
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!file) {
        if (whyNot != nullptr)
            *whyNot = std::string("not a sound file libsndfile reads (") + sf_strerror(nullptr) + ")";
        return false;
    }
    // Checked before the buffer is allocated, since its size is the product of these two header
    // values.
    if (info.channels < 1 || info.channels > kMaxAnalysisChannels || info.frames < 0 || info.frames > kMaxAnalysisFrames) {
        sf_close(file);
        if (whyNot != nullptr) *whyNot = "more than " + std::to_string(kMaxAnalysisChannels) + " channels or " +
                      std::to_string(kMaxAnalysisFrames) + " frames";
        return false;
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * info.channels);
    // Fewer frames than announced may arrive; the channels are sized by what was read.
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    audio.sampleRate = info.samplerate;
    audio.left.resize(static_cast<std::size_t>(got));
    audio.right.resize(static_cast<std::size_t>(got));
    for (sf_count_t i = 0; i < got; ++i) {
        audio.left[i] = interleaved[i * info.channels];
        // Mono repeats its only channel; channels past the second are dropped.
        audio.right[i] = interleaved[i * info.channels + (info.channels > 1 ? 1 : 0)];
    }
    return true;
}

double rmsOf(const float* x, std::size_t n) {
    if (n == 0) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(n));
}

double peakOf(const float* x, std::size_t n) {
    double peak = 0.0;
    for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(double(x[i])));
    return peak;
}

double estimatePitchHz(const float* x, std::size_t n, double sampleRate, double minHz,
                       double maxHz) {
    // At least 2, so that the refinement at the end has a computed neighbour below the chosen lag.
    // At 44100 Hz the default limits give lags 11 to 1470.
    const std::size_t minLag = std::max<std::size_t>(2, std::size_t(sampleRate / maxHz));
    const std::size_t maxLag = std::size_t(sampleRate / minHz);
    if (n < 2 * maxLag + 2) return 0.0;
    // Every lag sums over the same number of samples, which keeps the sums comparable; the
    // furthest read, at lag maxLag + 1, is x[n - 1].
    const std::size_t window = n - maxLag - 1;
    std::vector<double> d(maxLag + 2, 0.0);
    for (std::size_t lag = 1; lag <= maxLag + 1; ++lag) {
        double sum = 0.0;
        for (std::size_t i = 0; i < window; ++i) {
            const double diff = double(x[i]) - x[i + lag];
            sum += diff * diff;
        }
        d[lag] = sum;
    }
    // Cumulative-mean normalised difference: the first dip below the threshold is the period.
    std::vector<double> cmnd(maxLag + 2, 1.0);
    double running = 0.0;
    for (std::size_t lag = 1; lag <= maxLag + 1; ++lag) {
        running += d[lag];
        // Silence leaves the running sum at 0 and every entry at 1, which ends in the result 0.
        cmnd[lag] = running > 0.0 ? d[lag] * double(lag) / running : 1.0;
    }
    std::size_t best = 0;
    for (std::size_t lag = minLag; lag <= maxLag; ++lag) {
        // Taking the first dip, not the deepest, avoids choosing a multiple of the period. The
        // inner loop then walks down to the bottom of that dip.
        if (cmnd[lag] < 0.15) {
            while (lag + 1 <= maxLag && cmnd[lag + 1] < cmnd[lag]) ++lag;
            best = lag;
            break;
        }
    }
    // No clear dip: the lowest value is accepted if it is 0.5 or less.
    if (best == 0) {
        double lowest = 1e9;
        for (std::size_t lag = minLag; lag <= maxLag; ++lag)
            if (cmnd[lag] < lowest) lowest = cmnd[lag], best = lag;
        if (lowest > 0.5) return 0.0;
    }
    const double a = cmnd[best - 1], b = cmnd[best], c = cmnd[best + 1];
    const double denom = a - 2.0 * b + c;
    // Vertex of the parabola through the three points, as a fraction of a lag. Values 0.2, 0.1 and
    // 0.14 give about 0.21, towards the lower neighbour.
    const double shift = std::fabs(denom) > 1e-12 ? 0.5 * (a - c) / denom : 0.0;
    return sampleRate / (double(best) + std::clamp(shift, -1.0, 1.0));
}

std::vector<double> onsetTimes(const float* x, std::size_t n, double sampleRate, std::size_t hop,
                               double floorLevel, double riseRatio) {
    std::vector<double> onsets;
    double previous = 0.0;
    for (std::size_t start = 0; start + hop <= n; start += hop) {
        const double level = rmsOf(x + start, hop);
        // With a ratio of 4, levels 0.001, 0.01, 0.03 give one onset, at 0.01: 0.03 is less than
        // four times the hop before. The first hop is compared with 0, so sound at the very start
        // counts.
        if (level >= floorLevel && level >= riseRatio * previous) {
            // Rises within 30 ms of the last kept onset belong to it.
            if (onsets.empty() || double(start) / sampleRate - onsets.back() > 0.03)
                onsets.push_back(double(start) / sampleRate);
        }
        previous = level;
    }
    return onsets;
}

double lastSoundTime(const float* x, std::size_t n, double sampleRate, std::size_t hop,
                     double floorLevel) {
    double last = -1.0;
    // Samples after the last full hop are not measured. The time kept is the end of the loud hop,
    // not its start.
    for (std::size_t start = 0; start + hop <= n; start += hop)
        if (rmsOf(x + start, hop) > floorLevel) last = double(start + hop) / sampleRate;
    return last;
}

// An octave is 12 notes, so 880 Hz gives 81; a frequency of 0, meaning no pitch found, gives 0.
double midiNoteOf(double hz) { return hz > 0.0 ? 69.0 + 12.0 * std::log2(hz / 440.0) : 0.0; }

}  // namespace veldrun
