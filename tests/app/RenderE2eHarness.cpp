/*
 * Runs the renderer as a child process on a script file, then loads its WAV for measuring. The
 * level and pitch helpers turn seconds into frames through frameAt, so they share its clamping and
 * return 0 for an empty window.
 */
#include "RenderE2eHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace veldrun {

namespace {
const std::string kRenderer = std::string(VELDRUN_BINARY_DIR) + "/veldrun-render";
}

std::string demoBankDir() { return std::string(VELDRUN_SOURCE_DIR) + "/FactoryBank"; }

bool renderScript(const TempDir& dir, const std::string& script, double seconds,
                  WavAudio& audio, const std::string& bank, const std::string& outName) {
    const std::string scriptPath = dir.writeText(outName + ".script", script);
    // The script and the WAV both take their names from outName, so two renders kept in one dir
    // need different names.
    const std::string out = dir.file(outName);
    const std::string command = "'" + kRenderer + "' --factory-bank '" + bank + "' --seconds " +
                                std::to_string(seconds) + " --out '" + out + "' '" + scriptPath +
                                "'";
    const int status = std::system(command.c_str());
    // EXPECT rather than ASSERT, which cannot return from a bool function; the caller stops on the
    // false result.
    EXPECT_EQ(status, 0) << command;
    if (status != 0) return false;
    const bool read = readWav(out, audio);
    EXPECT_TRUE(read) << out;
    return read;
}

std::size_t frameAt(const WavAudio& audio, double seconds) {
    const double frame = std::max(0.0, seconds * audio.sampleRate);
    // Times past the end clamp to the frame count, one past the last sample, so callers must check
    // for an empty window before indexing.
    return std::min(audio.left.size(), std::size_t(frame));
}

double rmsBetween(const WavAudio& audio, double from, double to) {
    const std::size_t a = frameAt(audio, from), b = frameAt(audio, to);
    if (b <= a) return 0.0;
    const double l = rmsOf(&audio.left[a], b - a), r = rmsOf(&audio.right[a], b - a);
    // Averages power, not level: 0.2 left and 0 right give about 0.141.
    return std::sqrt((l * l + r * r) / 2.0);
}

double peakBetween(const WavAudio& audio, double from, double to) {
    const std::size_t a = frameAt(audio, from), b = frameAt(audio, to);
    if (b <= a) return 0.0;
    return std::max(peakOf(&audio.left[a], b - a), peakOf(&audio.right[a], b - a));
}

double pitchBetween(const WavAudio& audio, double start, double duration) {
    const std::size_t a = frameAt(audio, start), b = frameAt(audio, start + duration);
    if (b <= a) return 0.0;
    return estimatePitchHz(&audio.left[a], b - a, audio.sampleRate);
}

std::vector<std::size_t> soundStarts(const std::vector<float>& x, double sampleRate,
                                     double gapSec, float level) {
    std::vector<std::size_t> starts;
    const std::size_t gap = std::size_t(gapSec * sampleRate);
    std::size_t quiet = gap;  // the file starts after silence
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Dips shorter than the gap, such as zero crossings, only raise the count, and the next
        // loud frame resets it.
        if (std::fabs(x[i]) < level) {
            ++quiet;
            continue;
        }
        if (quiet >= gap) starts.push_back(i);
        quiet = 0;
    }
    return starts;
}

double centsBetween(double hz, double referenceHz) {
    // A missing pitch becomes a huge distance, so tolerance checks fail.
    if (hz <= 0.0 || referenceHz <= 0.0) return 1e9;
    return 1200.0 * std::log2(hz / referenceHz);
}

}  // namespace veldrun
