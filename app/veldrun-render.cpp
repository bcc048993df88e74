// Offline renderer: runs a timed script of command lines through the engine and writes the
// output as a 32-bit float stereo WAV, faster than real time and deterministically.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "commands/DispatchCommandLine.h"
#include "engine/SamplerEngine.h"
#include "engine/StartupOptions.h"
#include "midifile/MidiFileLoad.h"
#include "midifile/MidiFilePlayback.h"
#include "base/Limits.h"
#include "base/ProgramHelp.h"
#include "render/DenormalGuard.h"

using namespace veldrun;

namespace {

constexpr int kBlockFrames = veldrun::kDevicePeriodFrames;  // commands land on block starts
constexpr double kMinRate = 8000.0;                          // Hz
constexpr double kMaxRate = 384000.0;
constexpr double kMaxSeconds = 24.0 * 3600.0;
constexpr double kMidiTailSeconds = 3.0;  // after a MIDI file's end: releases and reverb ring out
// A MIDI file longer than this is refused unless --seconds bounds the render: a few bytes
// of tempo and delta time can claim years, and the output grows by 21 MB a minute.
constexpr double kMaxMidiSecondsUnbounded = 3600.0;
// A RIFF WAV counts its bytes in 32 bits; a render whose data comes near that is written as
// RF64, which counts them in 64. The margin covers the header chunks.
constexpr uint64_t kRiffLimitBytes = 0xFFFFFFFFull;
constexpr uint64_t kWavHeaderMarginBytes = 1u << 16;
// --gain: fluidsynth's scale. Its default is half fluidsynth's 0.2 (-6 dB): at 0.2 dense
// General MIDI songs clip in fluidsynth and run into our limiter. kMidiGainToMaster turns
// it into the master gain that gives a centred note fluidsynth's level at the same value
// (measured on the same notes of the same fonts): fluidsynth's equal-power pan puts a
// centred voice at -3 dB on each side, where the strips' balance law leaves it at unity,
// and a fluidsynth voice plays 1.1 dB over its sample at any pan, filtered or not (a sine
// font and both Debian GM fonts measure 1.07 to 1.17 dB).
constexpr double kDefaultMidiGain = 0.1;
constexpr double kMaxMidiGain = 10.0;
constexpr double kMidiGainToMaster = 0.7071 * 1.135;
// The General MIDI font Debian's alternatives choose: what --midi plays without --sf2 or
// --sf2-dir.
constexpr const char* kDefaultGmFont = "/usr/share/sounds/sf2/default-GM.sf2";

const ProgramHelp kHelp{
    "veldrun-render",
    "render a timed command script or a MIDI file offline into a WAV file",
    "--seconds S --out FILE.wav [SCRIPT]",
    "Renders S seconds of the engine's output into FILE.wav (32-bit float, stereo, HZ Hz,\n"
    "44100 by default), faster than real time and the same on every run. SCRIPT (a file;\n"
    "standard input when absent or \"-\") holds lines \"TIME COMMAND\": TIME in seconds,\n"
    "COMMAND exactly as sent on the control socket. Blank lines and lines starting with '#'\n"
    "are skipped. Each command runs, in file order, before the first 128-frame block that\n"
    "starts at or after its time.\n"
    "\n"
    "With --midi, a Standard MIDI File (format 0, 1 or 2) plays instead of a script, through\n"
    "the SoundFonts of --sf2-dir and --sf2 (without either, " + std::string(kDefaultGmFont) + "\n"
    "when it is installed): each channel's bank and program pick a preset (channel 10:\n"
    "bank 128), falling back to bank 0 of the same program. Each channel message takes\n"
    "effect at its own sample frame. --seconds defaults to the file's length plus 3 s; a file\n"
    "longer than an hour needs --seconds. A render past the 4 GiB a WAV file can count is\n"
    "written as RF64.",
    "Without --factory-bank the factory bank folder is probed as the engine process does.\n"
    "No user SoundFont folder is scanned; use --sf2-dir, --sf2 or SET_SF2_DIR in the script.\n"
    "The fonts of --sf2-dir are read in sorted path order, then each --sf2 in the order given;\n"
    "a preset that several fonts hold plays from the font read last.\n"
    "\n"
    "Exit status: 0 when the file is written; 1 when a file cannot be read or written (the\n"
    "reason is on standard error); 2 for an unknown option or a refused value."};

struct Options {
    std::string bankDir;
    double rate = veldrun::kDefaultSampleRate;
    double seconds = -1.0;
    std::string outPath;
    std::string scriptPath;  // empty or "-": standard input
    std::string midiPath;    // --midi: a MIDI file instead of a script
    std::string sf2Dir;                 // --sf2-dir: a folder of fonts, or one font file
    std::vector<std::string> sf2Files;  // --sf2, in the order given
    bool verbose = false;
    double gain = kDefaultMidiGain;  // --gain, fluidsynth's scale
    bool noReverb = false;
    bool noChorus = false;
};

// One script line: when, and the command as sent on the control socket.
struct TimedCommand {
    double timeSec = 0.0;
    std::string line;
};

// A whole argument read as a finite number; false for anything else.
bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

// Reads "TIME COMMAND" lines; false (with a message) on a line whose time is not a number.
bool readScript(std::istream& in, std::vector<TimedCommand>& commands) {
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        const std::size_t timeEnd = line.find_first_of(" \t", first);
        double timeSec = 0.0;
        if (!parseNumber(line.substr(first, timeEnd - first), timeSec)) {
            std::cerr << "veldrun-render: script line " << lineNumber
                      << ": the line does not start with a time in seconds\n";
            return false;
        }
        const std::size_t commandStart =
            timeEnd == std::string::npos ? line.size() : line.find_first_not_of(" \t", timeEnd);
        commands.push_back(
            {timeSec, commandStart == std::string::npos ? "" : line.substr(commandStart)});
    }
    return true;
}

// -1 when the arguments are complete; otherwise the exit status to end with.
int parseArguments(int argc, char** argv, Options& o) {
    int rate = int(veldrun::kDefaultSampleRate);
    const std::vector<OptionSpec> table = {
        textOption("factory-bank", "DIR", "voice manifest folder", o.bankDir),
        wholeNumberOption("rate", "HZ", "sample rate of the output (default 44100)", rate,
                          int(kMinRate), int(kMaxRate), "Hz"),
        numberOption("seconds", "S", "length of the output", o.seconds, 0.0, kMaxSeconds, "seconds"),
        textOption("out", "FILE.wav", "the WAV file to write", o.outPath),
        textOption("midi", "FILE.mid", "play a Standard MIDI File instead of a script", o.midiPath),
        textOption("sf2-dir", "PATH",
                   "a SoundFont folder (its fonts read in sorted path order) or one font file",
                   o.sf2Dir),
        listOption("sf2", "FILE",
                   "a SoundFont file, read after --sf2-dir; repeat it for more, read in the\n"
                   "order given (a preset several fonts hold plays from the last)",
                   o.sf2Files),
        numberOption("gain", "G", "master volume for --midi on fluidsynth's -g scale (default 0.1)",
                     o.gain, 0.0, kMaxMidiGain, ""),
        flagOption("no-reverb", "--midi without reverb", o.noReverb),
        flagOption("no-chorus", "--midi without chorus (CC93 is ignored)", o.noChorus),
        flagOption("verbose", "the engine's diagnostics on standard error, as veldrun-sampler --verbose",
                   o.verbose),
    };
    std::vector<std::string> operands;
    if (const int status = readProgramCommandLine(kHelp, table, argc, argv, &operands); status >= 0)
        return status;
    o.rate = rate;
    if (operands.size() > 1) return refuseCommandLine(kHelp, "only one script may be given");
    if (!operands.empty()) o.scriptPath = operands[0];
    if (!o.midiPath.empty() && !operands.empty()) return refuseCommandLine(kHelp, "--midi takes no script");
    if (o.seconds < 0.0 && o.midiPath.empty()) return refuseCommandLine(kHelp, "--seconds is required");
    if (o.outPath.empty()) return refuseCommandLine(kHelp, "--out is required");
    return -1;
}

// Reads the fonts the options name: --sf2-dir, then each --sf2 in order; with --midi and
// none named, the default General MIDI font when it is installed. False, with the reason on
// standard error, when a named path is missing, unreadable or not a SoundFont.
bool loadFonts(SamplerEngine& engine, const Options& o) {
    std::vector<std::pair<std::string, bool>> paths;  // path, and whether a folder will do
    if (!o.sf2Dir.empty()) paths.emplace_back(o.sf2Dir, true);
    for (const std::string& file : o.sf2Files) paths.emplace_back(file, false);
    if (paths.empty() && !o.midiPath.empty()) {
        if (access(kDefaultGmFont, R_OK) == 0) paths.emplace_back(kDefaultGmFont, false);
        else engine.reportDiagnostic(std::string("no SoundFont: ") + kDefaultGmFont +
                                     " is not installed, and neither --sf2 nor --sf2-dir names one");
    }
    for (const auto& [path, folderAllowed] : paths) {
        if (const std::string why = engine.loadSoundFontPath(path, folderAllowed); !why.empty()) {
            std::cerr << "veldrun-render: SoundFont not read: " << why << "\n";
            return false;
        }
    }
    return true;
}

// Runs the script's commands, each before the first block that starts at or after its time,
// and hands each rendered block to write; false when write fails.
bool runScript(SamplerEngine& engine, const std::vector<TimedCommand>& commands,
               int64_t totalFrames, const std::function<bool(const float*, int)>& write) {
    std::vector<float> block(2 * kBlockFrames);
    const double rate = engine.sampleRate.load();
    std::size_t next = 0;
    for (int64_t frame = 0; frame < totalFrames; frame += kBlockFrames) {
        const double blockStartSec = static_cast<double>(frame) / rate;
        while (next < commands.size() && commands[next].timeSec <= blockStartSec) {
            dispatchCommandLine(engine, commands[next++].line);
        }
        const int n = static_cast<int>(std::min<int64_t>(kBlockFrames, totalFrames - frame));
        {
            DenormalGuard guard;
            engine.renderAudioBlock(block.data(), n);
        }
        engine.freeRetired();  // between blocks, as the sweeper thread does in the sampler
        if (!write(block.data(), n)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int status = parseArguments(argc, argv, o); status >= 0) return status;

    std::vector<TimedCommand> commands;
    veldrun::MidiFile midiFile;
    if (!o.midiPath.empty()) {
        // Read first: a damaged file is refused before anything is scanned or written.
        std::string whyNot;
        if (!veldrun::loadMidiFile(o.midiPath, midiFile, whyNot)) {
            std::cerr << "veldrun-render: " << whyNot << "\n";
            return 1;
        }
        if (o.seconds < 0.0 && midiFile.lengthSec > kMaxMidiSecondsUnbounded) {
            char length[96];
            std::snprintf(length, sizeof length, "%.1f s (%.1f hours)", midiFile.lengthSec,
                          midiFile.lengthSec / 3600.0);
            std::cerr << "veldrun-render: " << o.midiPath << " lasts " << length
                      << ", longer than the hour rendered without --seconds; pass --seconds S"
                         " to render its first S seconds\n";
            return 1;
        }
    } else if (o.scriptPath.empty() || o.scriptPath == "-") {
        if (!readScript(std::cin, commands)) return 1;
    } else {
        std::ifstream script(o.scriptPath);
        if (!script) {
            std::cerr << "veldrun-render: cannot read the script " << o.scriptPath << ": "
                      << std::strerror(errno) << "\n";
            return 1;
        }
        if (!readScript(script, commands)) return 1;
    }

    if (const std::string problem = factoryBankProblem(o.bankDir); !problem.empty()) {
        std::cerr << "veldrun-render: " << problem << "\n";
        return 1;
    }
    const std::string bankDir = !o.bankDir.empty() ? o.bankDir : probeFactoryBankDir(factoryBankCandidates());
    SamplerEngine engine(bankDir);
    if (o.verbose) {
        engine.diagnosticSink = [](const std::string& line) {
            std::cerr << "veldrun-render: " << line << "\n";
        };
        engine.reportDiagnostic("factory bank: " + (bankDir.empty() ? "(none)" : bankDir));
        engine.reportManifestFolderProblem();
    }
    if (o.rate != veldrun::kDefaultSampleRate) {
        engine.sampleRate.store(o.rate);
        engine.render.reverb.setSampleRate(o.rate);
    }
    if (!loadFonts(engine, o)) return 1;
    if (!o.midiPath.empty()) {
        // A module's flat master: no EQ, compressor, width or boost; the gain on
        // fluidsynth's scale. The limiter stays as a guard.
        engine.master.update([&o](MasterSnapshot& m) {
            m.bus.dspEnabled = false;
            m.bus.masterGain = float(o.gain * kMidiGainToMaster);
            if (o.noReverb) m.reverbLevel = 0.0f;
        });
        if (o.seconds < 0.0)
            o.seconds = std::min(midiFile.lengthSec + kMidiTailSeconds, kMaxSeconds);
    }

    const int64_t totalFrames = std::llround(o.seconds * o.rate);
    const uint64_t dataBytes = uint64_t(totalFrames) * 2 * sizeof(float);
    SF_INFO info{};
    info.samplerate = static_cast<int>(o.rate);
    info.channels = 2;
    info.format = (dataBytes + kWavHeaderMarginBytes > kRiffLimitBytes ? SF_FORMAT_RF64
                                                                        : SF_FORMAT_WAV) |
                  SF_FORMAT_FLOAT;
    // Opened here so that a refusal gives the system's reason; libsndfile closes it.
    const int fd = open(o.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::cerr << "veldrun-render: cannot write " << o.outPath << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) {
        std::cerr << "veldrun-render: cannot write " << o.outPath << ": " << sf_strerror(nullptr)
                  << "\n";
        return 1;
    }
    // The peak chunk carries the time of writing; without it equal renders are equal files.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    const bool showProgress = !o.midiPath.empty() && isatty(STDERR_FILENO);
    const int64_t progressEvery = std::llround(o.rate);  // a progress line per second of audio
    int64_t written = 0;
    // Blocks gather here and go to the file a large run at a time: one write per block
    // would cost a system call every few milliseconds of audio.
    constexpr size_t kWriteRunFrames = 16384;
    std::vector<float> pending;
    pending.reserve(2 * kWriteRunFrames);
    const auto flush = [&]() {
        const auto frames = static_cast<sf_count_t>(pending.size() / 2);
        const bool done = frames == 0 || sf_writef_float(file, pending.data(), frames) == frames;
        pending.clear();
        return done;
    };
    const auto writeFrames = [&](const float* frames, int n) {
        if (showProgress && written / progressEvery != (written + n) / progressEvery)
            std::fprintf(stderr, "\rveldrun-render: %.0f of %.0f s", double(written + n) / o.rate,
                         o.seconds);
        written += n;
        pending.insert(pending.end(), frames, frames + 2 * static_cast<size_t>(n));
        return pending.size() < 2 * kWriteRunFrames || flush();
    };
    const bool ok = (o.midiPath.empty()
                         ? runScript(engine, commands, totalFrames, writeFrames)
                         : veldrun::playMidiEvents(engine, midiFile.events,
                                                   {o.rate, totalFrames, !o.noChorus}, writeFrames)) &&
                    flush();
    if (!ok) {
        std::cerr << "veldrun-render: writing " << o.outPath << " failed: " << sf_strerror(file)
                  << "\n";
        sf_close(file);
        return 1;
    }
    if (showProgress) std::fprintf(stderr, "\rveldrun-render: %.0f of %.0f s\n", o.seconds, o.seconds);
    return sf_close(file) == 0 ? 0 : 1;
}
