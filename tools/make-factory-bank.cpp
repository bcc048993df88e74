// Synthesizes the demo factory bank: FLAC samples, voice manifests and the bank index.
//
// Every sound is made here from sines and noise; nothing comes from a recording. Sustained
// sounds are exactly periodic from their loop start on: all their partials complete a whole
// number of cycles over the loop length L (frames), so a loop of L frames starting at an upward
// zero crossing joins without a click. L is chosen so that the note's pitch, rounded to a
// whole number of cycles per loop, stays within a small fraction of a cent.
//
// Usage: make-factory-bank OUTPUT_FOLDER   (see make-factory-bank.sh)
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace veldrun;

namespace {

constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

double midiToHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// Deterministic noise, so the bank is the same on every machine.
struct Noise {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    double next() {  // -1 .. 1
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
    }
};

// A loop of L frames holding N whole periods of the fundamental.
struct LoopGrid {
    int64_t length = 0;  // L, frames
    int64_t cycles = 0;  // N, fundamental periods per loop
    double hz() const { return static_cast<double>(cycles) * kRate / static_cast<double>(length); }
};

LoopGrid chooseLoop(double hz, double targetSeconds) {
    LoopGrid best;
    double bestError = 1e9;
    const auto target = static_cast<int64_t>(targetSeconds * kRate);
    for (int64_t length = target * 8 / 10; length <= target * 12 / 10; ++length) {
        const double cycles = hz * static_cast<double>(length) / kRate;
        const double error = std::fabs(cycles - std::round(cycles)) / cycles;
        if (error < bestError) {
            bestError = error;
            best = {length, static_cast<int64_t>(std::llround(cycles))};
        }
    }
    return best;
}

// sin of q whole cycles per loop at frame n, exactly periodic in L.
double loopSine(int64_t q, int64_t n, int64_t length, double phase) {
    return std::sin(kTwoPi * static_cast<double>((q * n) % length) / static_cast<double>(length) +
                    phase);
}

// Falls from 1 at t = 0 to exactly 0 at t = end, exponentially with time constant tau.
double decayTo(double t, double tau, double end) {
    if (t >= end) return 0.0;
    const double floor = std::exp(-end / tau);
    return (std::exp(-t / tau) - floor) / (1.0 - floor);
}

double fadeIn(double t, double seconds) {
    return t >= seconds ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * t / seconds);
}

struct Sample {
    std::string file;
    std::vector<double> frames;
    int64_t loopStart = 0;  // 0/0: no loop
    int64_t loopEnd = 0;
};

// Cuts a sustained sound after its loop: the loop starts at the first upward zero crossing at
// or after steadyFrame; 256 periodic frames follow the loop end, then a 60 ms fade.
void placeLoop(Sample& s, int64_t steadyFrame, int64_t length) {
    int64_t start = steadyFrame;
    while (!(s.frames[start - 1] <= 0.0 && s.frames[start] > 0.0)) ++start;
    s.loopStart = start;
    s.loopEnd = start + length;
    const int64_t fadeFrom = s.loopEnd + 256;
    const auto fade = static_cast<int64_t>(0.06 * kRate);
    s.frames.resize(static_cast<std::size_t>(fadeFrom + fade));
    for (int64_t i = 0; i < fade; ++i)
        s.frames[fadeFrom + i] *= 0.5 + 0.5 * std::cos(M_PI * static_cast<double>(i) / fade);
}

void normalize(Sample& s, double peak) {
    double max = 0.0;
    for (double v : s.frames) max = std::max(max, std::fabs(v));
    if (max > 0.0)
        for (double& v : s.frames) v *= peak / max;
}

// Electric piano: harmonic partials that decay to a quiet steady tone, and an inharmonic tine
// partial that is gone before the loop. The loud layer is brighter and barks more.
Sample electricPiano(int root, bool loud) {
    const double hz = midiToHz(root);
    const LoopGrid grid = chooseLoop(hz, 0.2);
    const double steady = 1.3;  // seconds: every decay has ended here
    const double pitchScale = std::pow(261.63 / hz, 0.3);  // high notes decay sooner
    const std::vector<double> soft{1.0, 0.22, 0.07, 0.03, 0.012};
    const std::vector<double> hard{1.0, 0.55, 0.28, 0.14, 0.07, 0.035, 0.018};
    const std::vector<double>& peaks = loud ? hard : soft;
    Sample s;
    s.file = "ep_" + std::to_string(root) + (loud ? "_hard" : "_soft") + ".flac";
    const auto total = static_cast<int64_t>(steady * kRate) + 2 * grid.length;
    s.frames.resize(static_cast<std::size_t>(total));
    const double tineHz = hz * 5.93;
    for (int64_t n = 0; n < total; ++n) {
        const double t = static_cast<double>(n) / kRate;
        double v = 0.0;
        for (std::size_t k = 0; k < peaks.size(); ++k) {
            const double order = static_cast<double>(k + 1);
            if (hz * order > 16000.0) break;
            const double sustain = 0.12 * peaks[k] / order;
            const double amp =
                sustain + (peaks[k] - sustain) * decayTo(t, 0.9 * pitchScale / order, steady);
            v += amp * loopSine(grid.cycles * static_cast<int64_t>(k + 1), n, grid.length,
                                0.3 * order);
        }
        if (tineHz < 18000.0)
            v += (loud ? 0.3 : 0.1) * decayTo(t, 0.03, steady) * std::sin(kTwoPi * tineHz * t);
        s.frames[n] = v * fadeIn(t, 0.003);
    }
    placeLoop(s, static_cast<int64_t>(steady * kRate), grid.length);
    normalize(s, loud ? 0.85 : 0.45);
    return s;
}

// String ensemble: three detuned sawtooth-like voices with a soft top, a 150 ms bow attack and a
// gentle 5 Hz swell; every partial, detuned ones included, is whole-cycle in the loop.
Sample strings(int root) {
    const double hz = midiToHz(root);
    const LoopGrid grid = chooseLoop(hz, 1.2);
    const double steady = 0.15;
    Sample s;
    s.file = "strings_" + std::to_string(root) + ".flac";
    const auto total = static_cast<int64_t>(steady * kRate) + 2 * grid.length;
    s.frames.assign(static_cast<std::size_t>(total), 0.0);
    struct Partial {
        int64_t q;
        double amp, phase;
    };
    std::vector<Partial> partials;
    Noise noise;
    // The detuned voices are quieter than the centre one and leave the fundamental alone:
    // three equal voices beat on the partials that carry most of the energy, and the held
    // pad then swells and sinks by up to 10 dB about once a second.
    for (double cents : {-7.0, 0.0, 6.0}) {
        const double voiceGain = cents == 0.0 ? 1.0 : 0.4;
        for (int k = cents == 0.0 ? 1 : 2; k <= 48 && hz * k < 9000.0; ++k) {
            const auto q = static_cast<int64_t>(
                std::llround(static_cast<double>(grid.cycles * k) * std::pow(2.0, cents / 1200.0)));
            partials.push_back({q, voiceGain * std::exp(-hz * k / 3000.0) / k, M_PI * noise.next()});
        }
    }
    const auto swell = static_cast<int64_t>(std::llround(5.0 * grid.length / kRate));
    for (int64_t n = 0; n < total; ++n) {
        const double t = static_cast<double>(n) / kRate;
        double v = 0.0;
        for (const Partial& p : partials) v += p.amp * loopSine(p.q, n, grid.length, p.phase);
        const double tremolo = 1.0 + 0.03 * loopSine(swell, n, grid.length, 0.0);
        s.frames[n] = v * tremolo * fadeIn(t, steady);
    }
    placeLoop(s, static_cast<int64_t>(steady * kRate), grid.length);
    normalize(s, 0.6);
    return s;
}

// Finger bass: a plucked tone settling into a round steady tone.
Sample fingerBass(int pitch) {
    const double hz = midiToHz(pitch);
    const LoopGrid grid = chooseLoop(hz, 0.3);
    const double steady = 0.9;
    Sample s;
    s.file = "bass_" + std::to_string(pitch) + ".flac";
    const auto total = static_cast<int64_t>(steady * kRate) + 2 * grid.length;
    s.frames.resize(static_cast<std::size_t>(total));
    for (int64_t n = 0; n < total; ++n) {
        const double t = static_cast<double>(n) / kRate;
        double v = 0.0;
        for (int k = 1; k <= 14 && hz * k < 5000.0; ++k) {
            const double peak = (k == 2 ? 0.7 : 1.0) / std::pow(k, 1.3);
            const double sustain = 0.4 * peak / k;
            const double amp = sustain + (peak - sustain) * decayTo(t, 0.5 / std::pow(k, 0.7), steady);
            v += amp * loopSine(grid.cycles * k, n, grid.length, 0.0);
        }
        s.frames[n] = v * fadeIn(t, 0.002);
    }
    placeLoop(s, static_cast<int64_t>(steady * kRate), grid.length);
    normalize(s, 0.8);
    return s;
}

// One-pole high-pass, cutoff in Hz.
struct HighPass {
    double a, previousIn = 0.0, previousOut = 0.0;
    explicit HighPass(double hz) : a(1.0 / (1.0 + kTwoPi * hz / kRate)) {}
    double operator()(double x) {
        previousOut = a * (previousOut + x - previousIn);
        previousIn = x;
        return previousOut;
    }
};

Sample oneShot(const std::string& file, double seconds) {
    Sample s;
    s.file = file;
    s.frames.assign(static_cast<std::size_t>(seconds * kRate), 0.0);
    return s;
}

// Drum one-shots end in a short fade to exact silence.
void finishOneShot(Sample& s, double peak) {
    const auto fade = static_cast<int64_t>(0.01 * kRate);
    const auto total = static_cast<int64_t>(s.frames.size());
    for (int64_t i = 0; i < fade; ++i) s.frames[total - fade + i] *= 1.0 - static_cast<double>(i) / fade;
    normalize(s, peak);
}

Sample kick() {
    Sample s = oneShot("kick.flac", 0.5);
    Noise noise;
    double phase = 0.0;
    for (std::size_t n = 0; n < s.frames.size(); ++n) {
        const double t = static_cast<double>(n) / kRate;
        phase += kTwoPi * (46.0 + 95.0 * std::exp(-t / 0.03)) / kRate;
        const double click = 0.3 * noise.next() * std::exp(-t / 0.002);
        s.frames[n] = (std::sin(phase) * std::exp(-t / 0.2) + click) * fadeIn(t, 0.0005);
    }
    finishOneShot(s, 0.9);
    return s;
}

Sample snare() {
    Sample s = oneShot("snare.flac", 0.35);
    Noise noise;
    HighPass hp(900.0);
    for (std::size_t n = 0; n < s.frames.size(); ++n) {
        const double t = static_cast<double>(n) / kRate;
        const double body = (std::sin(kTwoPi * 185.0 * t) + 0.5 * std::sin(kTwoPi * 330.0 * t)) *
                            std::exp(-t / 0.05);
        const double rattle = hp(noise.next()) * std::exp(-t / 0.1);
        s.frames[n] = (0.7 * body + rattle) * fadeIn(t, 0.0005);
    }
    finishOneShot(s, 0.8);
    return s;
}

// Hi-hats: six detuned square waves for the metallic ring plus noise, high-passed.
Sample hiHat(const std::string& file, double seconds, double tau) {
    Sample s = oneShot(file, seconds);
    Noise noise;
    HighPass hp1(6500.0);
    HighPass hp2(6500.0);
    const double ratios[] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    for (std::size_t n = 0; n < s.frames.size(); ++n) {
        const double t = static_cast<double>(n) / kRate;
        double metal = 0.0;
        for (double hz : ratios) metal += std::sin(kTwoPi * hz * 1.7 * t) >= 0.0 ? 1.0 : -1.0;
        const double x = 0.15 * metal + noise.next();
        s.frames[n] = hp2(hp1(x)) * std::exp(-t / tau) * fadeIn(t, 0.0003);
    }
    finishOneShot(s, 0.5);
    return s;
}

bool writeFlac(const std::string& path, const Sample& s) {
    std::vector<FLAC__int32> pcm(s.frames.size());
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<FLAC__int32>(std::lround(std::clamp(s.frames[i], -1.0, 1.0) * 32767.0));
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    if (!encoder) return false;
    FLAC__stream_encoder_set_channels(encoder, 1);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, static_cast<unsigned>(kRate));
    FLAC__stream_encoder_set_compression_level(encoder, 8);
    FLAC__stream_encoder_set_total_samples_estimate(encoder, pcm.size());
    bool ok = FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr) ==
              FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    ok = ok && FLAC__stream_encoder_process_interleaved(encoder, pcm.data(),
                                                        static_cast<unsigned>(pcm.size()));
    ok = FLAC__stream_encoder_finish(encoder) && ok;
    FLAC__stream_encoder_delete(encoder);
    return ok;
}

struct Zone {
    const Sample* sample;
    int root, low, high, velocityLow = 1, velocityHigh = 127, exclusiveGroup = 0;
    double release;
};

std::string manifestText(const std::string& name, const std::string& category,
                         const std::vector<Zone>& zones) {
    std::ostringstream out;
    out << "{\n  \"name\": \"" << name << "\",\n  \"category\": \"" << category
        << "\",\n  \"zones\": [\n";
    for (std::size_t i = 0; i < zones.size(); ++i) {
        const Zone& z = zones[i];
        out << "    {\"sample\": \"" << z.sample->file << "\", \"rootKey\": " << z.root
            << ", \"keyLow\": " << z.low << ", \"keyHigh\": " << z.high
            << ", \"velocityLow\": " << z.velocityLow << ", \"velocityHigh\": " << z.velocityHigh;
        if (z.exclusiveGroup) out << ", \"exclusiveGroup\": " << z.exclusiveGroup;
        if (z.sample->loopEnd > z.sample->loopStart)
            out << ", \"loop\": {\"start\": " << z.sample->loopStart
                << ", \"end\": " << z.sample->loopEnd << "}";
        out << ", \"envelope\": {\"release\": " << z.release << "}}"
            << (i + 1 < zones.size() ? ",\n" : "\n");
    }
    out << "  ]\n}\n";
    return out.str();
}

// Zones around each root: root - 6 .. root + 5, the outer ones stretched to 0 and 127.
void keyRanges(std::vector<Zone>& zones) {
    for (Zone& z : zones) {
        z.low = z.root - 6;
        z.high = z.root + 5;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path out = argv[1];
    fs::create_directories(out / "Instruments");
    fs::create_directories(out / "Samples");

    std::vector<Sample> samples;
    samples.reserve(64);
    const auto keep = [&](Sample s) -> const Sample* {
        samples.push_back(std::move(s));
        return &samples.back();
    };

    std::vector<Zone> ep;
    for (bool loud : {false, true}) {
        std::vector<Zone> layer;
        for (int root : {36, 48, 60, 72, 84})
            layer.push_back({keep(electricPiano(root, loud)), root, 0, 0, loud ? 101 : 1,
                             loud ? 127 : 100, 0, 0.6});
        keyRanges(layer);
        layer.front().low = 0;
        layer.back().high = 127;
        ep.insert(ep.end(), layer.begin(), layer.end());
    }

    std::vector<Zone> strings;
    for (int root : {43, 55, 67, 79}) strings.push_back({keep(::strings(root)), root, 0, 0, 1, 127, 0, 0.9});
    keyRanges(strings);
    strings.front().low = 0;
    strings.back().high = 127;

    // Bass manifests write their keys two octaves above the pitch (the technical transpose
    // moves them back): the samples sound E1, E2 and E3 and are labelled E3, E4 and E5.
    std::vector<Zone> bass{{keep(fingerBass(28)), 52, 40, 57, 1, 127, 0, 0.25},
                           {keep(fingerBass(40)), 64, 58, 69, 1, 127, 0, 0.25},
                           {keep(fingerBass(52)), 76, 70, 100, 1, 127, 0, 0.25}};

    // The kit's key map sits an octave above the General MIDI drum notes; the bank index's
    // drum note offset of 12 moves incoming notes there. The two hi-hats choke each other.
    const Sample* kickSample = keep(kick());
    const Sample* snareSample = keep(snare());
    const Sample* closedHat = keep(hiHat("hihat_closed.flac", 0.12, 0.025));
    const Sample* openHat = keep(hiHat("hihat_open.flac", 0.9, 0.25));
    std::vector<Zone> drums{{kickSample, 48, 48, 48, 1, 127, 0, 0.2},
                            {snareSample, 50, 50, 50, 1, 127, 0, 0.2},
                            {closedHat, 54, 54, 54, 1, 127, 1, 0.1},
                            {openHat, 58, 58, 58, 1, 127, 1, 0.3}};

    for (const Sample& s : samples)
        if (!writeFlac((out / "Samples" / s.file).string(), s)) {
            std::fprintf(stderr, "cannot write %s\n", s.file.c_str());
            return 1;
        }
    const auto write = [&](const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    write(out / "Instruments/Factory_RhodesEP.json",
          manifestText("Rhodes EP", "Piano", ep));
    write(out / "Instruments/Factory_SymphStrings1.json",
          manifestText("Symphony Strings", "Strings", strings));
    write(out / "Instruments/Factory_FingerBass.json",
          manifestText("Finger Bass", "Bass", bass));
    write(out / "Instruments/Factory_StandardDrums.json",
          manifestText("Standard Kit", "Drums", drums));
    // "name" comes first in each entry and no entry holds a nested object. The bass is left
    // out, so its category sets its technical transpose.
    write(out / "bank-index.json", R"([
  {"name": "Factory_RhodesEP", "manifest": "Factory_RhodesEP.json", "displayName": "Electric Piano",
   "officialVoiceName": "Rhodes EP", "voiceType": "Piano"},
  {"name": "Factory_SymphStrings1", "manifest": "Factory_SymphStrings1.json",
   "displayName": "Symphony Strings", "voiceType": "Strings"},
  {"name": "Factory_StandardDrums", "manifest": "Factory_StandardDrums.json",
   "displayName": "Standard Kit", "voiceType": "Drums", "drumNoteOffset": 12}
]
)");
    return 0;
}
