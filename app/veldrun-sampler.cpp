// The engine process: finds its factory bank, opens audio output, scans the user's
// SoundFont folders and serves the control socket until SIGINT or SIGTERM.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/AudioOutput.h"
#include "engine/ControlSocketServer.h"
#include "engine/MacStyleSamplerEngine.h"
#include "engine/MemoryLock.h"
#include "engine/Signals.h"
#include "engine/StartupOptions.h"
#include "engine/WavRecorder.h"

namespace {

constexpr double kRecordRingSeconds = 4.0;

// What the signal thread must shut down; each pointer is set once its object runs.
struct RunningParts {
    std::mutex mutex;
    AudioOutput* audio = nullptr;
    WavRecorder* recorder = nullptr;
    ControlSocketServer* server = nullptr;
};
RunningParts running;

// Stops the audio first (no callback may feed a closed recording), then finishes the
// recording; the socket file is left to the caller. Call with running.mutex held.
void stopAudioAndRecordingLocked() {
    if (running.audio != nullptr) stopAudioOutput(*running.audio);
    running.audio = nullptr;
    if (running.recorder != nullptr) stopWavRecorder(*running.recorder);
    running.recorder = nullptr;
}

// Signal thread: an orderly exit with status 0. Connection threads may be inside the
// engine, so the process ends with _exit rather than unwinding main. Once the control
// socket is served, only the accept loop is stopped here: main, which runs that loop,
// closes the socket after it returns and ends the process (closing it here would race
// with main's accept).
void shutDownOnSignal(int) {
    std::lock_guard<std::mutex> lock(running.mutex);
    stopAudioAndRecordingLocked();
    if (running.server == nullptr) _exit(0);
    stopControlSocket(*running.server);
}

void printHelp(const StartupOptions& options) {
    std::printf(
        "usage: veldrun-sampler [--factory-bank DIR] [--socket PATH] [--audio MODE]\n"
        "                       [--record FILE.wav] [--verbose] [--help] [--version]\n"
        "\n"
        "  --factory-bank DIR  voice manifest folder (otherwise the folders below are probed)\n"
        "  --socket PATH       control socket (default %s)\n"
        "  --audio MODE        one of:\n",
        veldrun::kDefaultSocketPath);
    for (const AudioChoice& choice : kAudioChoices)
        std::printf("                        %-8s %s\n", choice.name, choice.description);
    std::printf(
        "  --record FILE.wav   also write everything rendered to a 32-bit float WAV\n"
        "  --verbose           diagnostics on standard error\n"
        "Options with a value also take the form --option=VALUE.\n"
        "\n"
        "control socket: %s\n"
        "factory bank folders probed, in order:\n",
        options.socketPath.c_str());
    for (const std::string& folder : factoryBankCandidates())
        std::printf("  %s\n", folder.c_str());
    std::printf("SoundFont folders scanned:\n");
    const auto folders = userSoundFontFolders(std::getenv("HOME"), std::getenv("USERPROFILE"));
    if (folders.empty()) std::printf("  (none: neither HOME nor USERPROFILE is set)\n");
    for (const std::string& folder : folders) std::printf("  %s\n", folder.c_str());
    std::printf("audio host APIs, tried in this order before the null backend:\n");
    const auto apis = listAudioHostApis();
    if (apis.empty()) std::printf("  (none)\n");
    for (const std::string& api : apis) std::printf("  %s\n", api.c_str());
}

void writeDiagnosticLine(const std::string& line) {
    static std::mutex stderrMutex;
    std::lock_guard<std::mutex> lock(stderrMutex);
    std::fprintf(stderr, "veldrun-sampler: %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    StartupOptions options = parseStartupArguments(std::vector<std::string>(argv + 1, argv + argc));
    for (const std::string& warning : options.warnings)
        std::fprintf(stderr, "veldrun-sampler: %s\n", warning.c_str());
    if (!options.error.empty()) {
        std::fprintf(stderr, "veldrun-sampler: %s\n", options.error.c_str());
        return 2;
    }
    if (options.version) {
        std::printf("veldrun-sampler %s\n", VELDRUN_VERSION);
        return 0;
    }
    if (options.help) {
        printHelp(options);
        return 0;
    }
    // A path that is not ours stops start-up before the recording file or the audio device
    // is touched (it is checked again when the socket is made).
    if (const std::string problem = controlSocketPathProblem(options.socketPath); !problem.empty()) {
        std::fprintf(stderr, "veldrun-sampler: %s\n", problem.c_str());
        return 1;
    }
    if (!options.recordPath.empty()) {
        // Created now, so it gets the user's file mode rather than the socket's umask below.
        const int fd = open(options.recordPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            std::fprintf(stderr, "veldrun-sampler: cannot write %s: %s\n",
                         options.recordPath.c_str(), std::strerror(errno));
            return 2;
        }
        close(fd);
    }
    // The socket file must be owner-only from the moment it exists; umask is process-wide,
    // so it is set here, before any thread starts, and kept: the engine creates no other file.
    umask(0177);
    startTerminationSignalThread(shutDownOnSignal);

    std::string whyNotLocked;
    const bool memoryLocked = lockProcessMemory(whyNotLocked);
    if (options.factoryBankDir.empty())
        options.factoryBankDir = probeFactoryBankDir(factoryBankCandidates());
    MacStyleSamplerEngine engine(options.factoryBankDir);
    if (options.verbose) {
        engine.diagnosticSink = writeDiagnosticLine;
        engine.reportDiagnostic(memoryLocked ? "memory: locked in RAM"
                                             : "memory: not locked (" + whyNotLocked + ")");
        engine.reportDiagnostic("factory bank: " +
                                (options.factoryBankDir.empty() ? "(none)" : options.factoryBankDir));
        engine.reportManifestFolderProblem();
    }

    AudioOutput audio;
    WavRecorder recorder;
    openAudioOutput(audio, engine, options.nullAudio);
    {
        std::lock_guard<std::mutex> lock(running.mutex);
        if (!options.recordPath.empty()) {
            if (startWavRecorder(recorder, options.recordPath, audio.sampleRate, kRecordRingSeconds)) {
                audio.device.recorder = &recorder;
                running.recorder = &recorder;
            } else {
                engine.reportDiagnostic("cannot record to " + options.recordPath);
            }
        }
        startAudioOutput(audio);
        running.audio = &audio;
    }
    engine.reportDiagnostic("audio: " + audio.description + ", " +
                            std::to_string(int(audio.sampleRate + 0.5)) + " Hz, " +
                            std::to_string(audio.periodFrames) + "-frame periods" +
                            (running.recorder != nullptr ? ", recording to " + options.recordPath : ""));
    if (options.verbose) {
        engine.reportDiagnostic("audio thread: " +
                                describeAudioThreadScheduling(audio, std::chrono::milliseconds(500)));
    }

    const auto folders = userSoundFontFolders(std::getenv("HOME"), std::getenv("USERPROFILE"));
    // The audio thread already runs: the scan reads without the mutex and takes it to publish.
    for (const std::string& folder : folders) engine.scanSf2Folder(folder);

    ControlSocketServer server;
    {
        std::lock_guard<std::mutex> lock(running.mutex);
        std::string whyNot;
        if (!openControlSocket(server, options.socketPath, &whyNot)) {
            // No callback may run on the engine once it is destroyed.
            stopAudioAndRecordingLocked();
            std::fprintf(stderr, "veldrun-sampler: %s\n", whyNot.c_str());
            return 1;
        }
        running.server = &server;
    }
    engine.reportDiagnostic("listening on " + options.socketPath);
    runAcceptLoop(server, [&engine](const std::string& line) { engine.processCommandLine(line); });
    // Only the signal thread stops the loop, and it has stopped the audio already.
    closeControlSocket(server);
    _exit(0);
}
