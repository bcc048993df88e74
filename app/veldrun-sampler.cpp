// The engine process: finds its factory bank, opens audio output, scans the user's
// SoundFont folders and serves the control socket until SIGINT or SIGTERM.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ConfigFile.h"
#include "commands/ConnectionSession.h"
#include "commands/DispatchCommandLine.h"
#include "commands/LiveKeyboard.h"
#include "commands/LiveMidiRouting.h"
#include "engine/AudioOutput.h"
#include "engine/ControlSocketServer.h"
#include "engine/CounterMonitor.h"
#include "engine/ReturnSweeper.h"
#include "engine/SamplerEngine.h"
#include "engine/MemoryLock.h"
#include "engine/MidiInput.h"
#include "engine/ServiceNotify.h"
#include "engine/Signals.h"
#include "engine/StartupOptions.h"
#include "engine/UserDirs.h"
#include "engine/WavRecorder.h"
#include "library/LibraryFiles.h"
#include "library/ManifestIndex.h"
#include "engine/ControlSocketLimits.h"

using namespace veldrun;

namespace {

constexpr double kRecordRingSeconds = 4.0;
// SIGTERM ends the process within this, whatever a backend is doing: past it, the socket
// file is removed and the process exits without waiting for the steps still running.
constexpr auto kShutdownBound = std::chrono::milliseconds(1600);
// How long the voice preloader may take, once the connections have ended, to finish the
// samples it is reading; past it the process's exit ends it.
constexpr auto kPreloaderStopBound = std::chrono::milliseconds(200);

// What the signal thread must shut down; each pointer is set once its object runs.
struct RunningParts {
    std::mutex mutex;
    MidiInput* midi = nullptr;
    AudioOutput* audio = nullptr;
    WavRecorder* recorder = nullptr;
    ControlSocketServer* server = nullptr;
    ServiceWatchdog* watchdog = nullptr;
    CounterMonitor* monitor = nullptr;
    VoicePreloader* preloader = nullptr;
    std::string socketPath;  // removed by the shutdown bound, set before the signal thread
};
RunningParts running;

// Signal thread: the last resort behind the bounded shutdown steps.
void armShutdownBound() {
    std::thread([] {
        std::this_thread::sleep_for(kShutdownBound);
        if (!running.socketPath.empty()) unlink(running.socketPath.c_str());
        _exit(0);
    }).detach();
}

// Stops the counter monitor, MIDI input and the audio first (no callback may feed a closed
// recording), then finishes the recording, joining each one's thread; the socket file is
// left to the caller. Call with running.mutex held.
void stopAudioAndRecordingLocked() {
    // The monitor reads counters of the MIDI input and the audio output: it stops first.
    if (running.monitor != nullptr) running.monitor->stop();
    running.monitor = nullptr;
    if (running.midi != nullptr) running.midi->close();
    running.midi = nullptr;
    if (running.audio != nullptr) stopAudioOutput(*running.audio);
    running.audio = nullptr;
    if (running.recorder != nullptr) stopWavRecorder(*running.recorder);
    running.recorder = nullptr;
}

// Signal thread: an orderly exit with status 0. Once the control socket is served, only
// the accept loop is stopped here: main, which runs that loop, then ends every connection
// and joins its thread (within kConnectionStopMs), closes the socket and ends the process
// (closing it here would race with main's accept). A connection still inside a command by
// then is left to _exit, which is why main does not unwind.
void shutDownOnSignal(int) {
    armShutdownBound();
    notifyServiceStopping();
    std::lock_guard<std::mutex> lock(running.mutex);
    if (running.watchdog != nullptr) running.watchdog->stop();
    stopAudioAndRecordingLocked();
    if (running.server == nullptr) _exit(0);
    // Told now, waited for by main once the connections have ended.
    if (running.preloader != nullptr) running.preloader->stop(std::chrono::milliseconds(0));
    stopControlSocket(*running.server);
}

// The --verbose words on the output latency: JACK knows it only once the outputs are connected.
std::string outputLatencyText(const AudioOutput& audio) {
    if (audio.jack != nullptr && audio.outputLatencySec <= 0.0)
        return "output latency not known (the outputs are not connected)";
    return "output latency " + std::to_string(int(audio.outputLatencySec * 1000.0 + 0.5)) + " ms";
}

// The user's SoundFont folders, from this process's environment and desktop settings.
std::vector<std::string> soundFontFoldersHere() {
    const char* home = std::getenv("HOME");
    return userSoundFontFolders(home, std::getenv("USERPROFILE"), localisedDocumentsDir(home),
                                xdgBaseDir(std::getenv("XDG_DATA_HOME"), home, "/.local/share"));
}

// What only this machine can tell, after --help's text: the folders and host APIs in use.
void printMachineHelp(const StartupOptions& options) {
    const std::string config = samplerConfigPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    std::printf("\nOn this machine:\nsettings file: %s\ncontrol socket: %s\n"
                "factory bank folders probed, in order:\n",
                config.empty() ? "(none: neither XDG_CONFIG_HOME nor HOME is set)" : config.c_str(),
                options.socketPath.c_str());
    for (const std::string& folder : factoryBankCandidates())
        std::printf("  %s\n", folder.c_str());
    std::printf("SoundFont folders scanned:\n");
    const auto folders = soundFontFoldersHere();
    if (folders.empty()) std::printf("  (none: neither HOME nor USERPROFILE is set)\n");
    for (const std::string& folder : folders) std::printf("  %s\n", folder.c_str());
    std::printf("audio host APIs, tried in this order before the null backend:\n");
    const auto apis = listAudioHostApis();
    if (apis.empty()) std::printf("  (none)\n");
    for (const std::string& api : apis) std::printf("  %s\n", api.c_str());
}

void printLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

// The voice the live keyboard plays when MIDI input starts: --live-voice, else the first
// entry of the factory bank's index; empty when there is none.
std::string startingLiveVoice(const StartupOptions& options) {
    if (!options.liveVoice.empty() || options.factoryBankDir.empty()) return options.liveVoice;
    std::string text;
    std::string reason;
    if (!readWholeFile(options.factoryBankDir + "/bank-index.json", text, reason)) return {};
    return firstBankIndexVoice(text);
}

// Start-up thread, before MIDI input runs: the whole keyboard plays voice, with no layer.
void enableLiveKeyboard(SamplerEngine& engine, const std::string& voice) {
    LiveKeyboardConfig cfg;
    cfg.enabled = true;
    cfg.splitEnabled = false;
    cfg.mainVoice = readVoiceName(voice);
    cfg.layerEnabled = false;
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    engine.live.config = std::move(cfg);
}

// What a musician must hear about even without --verbose: the sound stopped or came back.
void writeNoticeLine(const std::string& line) {
    static std::mutex stderrMutex;
    std::lock_guard<std::mutex> lock(stderrMutex);
    std::fprintf(stderr, "veldrun-sampler: %s\n", line.c_str());
}

// The one line said at start-up: where to talk to the engine, what it plays and where.
std::string startupLine(SamplerEngine& engine, const StartupOptions& options, const AudioOutput& audio) {
    const auto voices = engine.manifestVoiceSnapshot();
    const std::size_t presets = engine.soundFontPresetSnapshot().presets.size();
    return "listening on " + options.socketPath + "; bank " +
           (options.factoryBankDir.empty() ? std::string("(none)") : options.factoryBankDir) + ", " +
           std::to_string(voices ? voices->size() : 0) + " voices, " + std::to_string(presets) +
           " presets; audio " + audio.description + ", " +
           std::to_string(int(engine.sampleRate.load() + 0.5)) + " Hz, " +
           std::to_string(audio.currentPeriodFrames.load()) + "-frame periods";
}

void writeDiagnosticLine(const std::string& line) { writeNoticeLine(line); }

}  // namespace

int main(int argc, char** argv) {
    StartupOptions options;
    // The settings file first, through the same table, so that the command line wins.
    const std::string config = samplerConfigPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    const std::string configProblem =
        config.empty() ? "" : applyConfigFile(startupOptionTable(options), config);
    const int status = readProgramCommandLine(samplerProgramHelp(), startupOptionTable(options), argc,
                                              argv, nullptr, [&options] { printMachineHelp(options); });
    if (status >= 0) return status;
    if (!configProblem.empty()) {
        std::fprintf(stderr, "veldrun-sampler: %s\n", configProblem.c_str());
        return 2;
    }
    if (options.listDevices || options.listMidi) {
        if (options.listDevices) printLines(listAudioOutputDevices());
        if (options.listMidi) printLines(listMidiSources(options.midiApi));
        return 0;
    }
    // A path that is not ours stops start-up before the recording file or the audio device
    // is touched (it is checked again when the socket is made).
    if (const std::string problem = controlSocketPathProblem(options.socketPath); !problem.empty()) {
        std::fprintf(stderr, "veldrun-sampler: %s\n", problem.c_str());
        return 1;
    }
    if (const std::string problem = factoryBankProblem(options.factoryBankDir); !problem.empty()) {
        std::fprintf(stderr, "veldrun-sampler: %s\n", problem.c_str());
        return 1;
    }
    if (!options.recordPath.empty()) {
        // Created now, so it gets the user's file mode rather than the socket's umask below.
        const int fd = open(options.recordPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            std::fprintf(stderr, "veldrun-sampler: cannot write %s: %s\n",
                         options.recordPath.c_str(), std::strerror(errno));
            return 1;
        }
        close(fd);
    }
    // The socket file must be owner-only from the moment it exists; umask is process-wide,
    // so it is set here, before any thread starts, and kept: the engine creates no other file.
    umask(0177);
    running.socketPath = options.socketPath;
    startTerminationSignalThread(shutDownOnSignal);

    std::string whyNotLocked;
    const bool memoryLocked = lockProcessMemory(whyNotLocked);
    if (options.factoryBankDir.empty())
        options.factoryBankDir = probeFactoryBankDir(factoryBankCandidates());
    SamplerEngine engine(options.factoryBankDir);
    // The live keyboard's voices load ahead of their first note (LIVE_CFG, program changes).
    engine.preloader.enable(true);
    {
        std::lock_guard<std::mutex> lock(running.mutex);
        running.preloader = &engine.preloader;
    }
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
    MidiInput midi;
    CounterMonitor counters;
    ReturnSweeper sweeper;  // frees what the audio thread hands back; stops before the engine goes
    AudioRequest request;
    request.api = options.audio;
    request.device = options.device;
    request.rate = options.rate;
    request.periodFrames = options.periodFrames;
    request.jackName = options.jackName;
    request.autoconnect = !options.noAutoconnect;
    const AudioOpenResult opened = openAudioOutput(audio, engine, request);
    if (opened == AudioOpenResult::NoSuchDevice) {
        return refuseCommandLine(samplerProgramHelp(),
                                 "no output device \"" + options.device + "\" for --audio " +
                                     kAudioChoices[std::size_t(options.audio)].name +
                                     " (see --list-devices)");
    }
    if (opened == AudioOpenResult::DeviceRefused) {
        std::fprintf(stderr, "veldrun-sampler: the audio output asked for (--audio %s%s%s) did not open: %s\n",
                     kAudioChoices[std::size_t(options.audio)].name,
                     options.device.empty() ? "" : " --device ", options.device.c_str(),
                     audio.whyNotOpened.c_str());
        return 1;
    }
    engine.output.description = audio.description;
    engine.output.periodFrames.store(audio.periodFrames);
    engine.output.deviceLatePeriods = &audio.device.latePeriods;
    engine.output.lost = &audio.lost;
    audio.notice = writeNoticeLine;
    if (options.verbose) audio.report = [&engine](const std::string& line) { engine.reportDiagnostic(line); };
    if (options.midi) {
        const LiveMidiRouting routing{options.midiMode, options.midiChannel};
        if (routing.mode == MidiMode::Keyboard) {
            const std::string voice = startingLiveVoice(options);
            if (!voice.empty()) enableLiveKeyboard(engine, voice);
            engine.reportDiagnostic("live keyboard: " + (voice.empty() ? "no voice to play" : voice));
        } else {
            engine.reportDiagnostic("midi: General MIDI mode, channels 1-16 on strips 1-16");
        }
        prepareLiveMidi(engine, routing);
        MidiInputRequest midiRequest;
        midiRequest.api = options.midiApi;
        midiRequest.source = options.midiPort;
        midiRequest.onMessage = [&engine, routing](std::uint8_t status, std::uint8_t data1,
                                                   std::uint8_t data2, const MidiEventTime& time) {
            veldrun::handleLiveMidiInput(engine, routing, status, data1, data2, time);
        };
        midiRequest.jackSession = audio.jack.get();
        midiRequest.jackName = options.jackName;
        midiRequest.notice = writeNoticeLine;
        if (options.verbose)
            midiRequest.report = [&engine](const std::string& line) { engine.reportDiagnostic(line); };
        std::string why;
        if (midi.open(midiRequest, why)) {
            std::lock_guard<std::mutex> lock(running.mutex);
            running.midi = &midi;
            engine.reportDiagnostic("midi: " + midi.description());
        } else {
            // Not fatal: the engine still plays what the control socket sends.
            std::fprintf(stderr, "veldrun-sampler: no MIDI input (%s); running without it\n",
                         why.c_str());
        }
    }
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
    sweeper.start(engine);
    engine.reportDiagnostic("audio: " + audio.description + ", " +
                            std::to_string(int(audio.sampleRate + 0.5)) + " Hz, " +
                            std::to_string(audio.periodFrames) + "-frame periods, " +
                            outputLatencyText(audio) +
                            (running.recorder != nullptr ? ", recording to " + options.recordPath : ""));
    if (options.verbose) {
        engine.reportDiagnostic("audio thread: " +
                                describeAudioThreadScheduling(audio, std::chrono::milliseconds(500)));
        std::vector<CounterMonitor::Watched> watched = {{&audio.device.latePeriods, "audio: late periods"}};
        if (running.midi != nullptr)
            watched.push_back({&midi.droppedMessages(), "midi: messages dropped"});
        watched.push_back({&engine.samples.returnedSamples.refusalCounter(),
                           "audio: voice starts refused (return queue full)"});
        watched.push_back({&engine.samples.returnedPatternLists.refusalCounter(),
                           "audio: pattern takeovers held back (return queue full)"});
        counters.start(std::move(watched), [&engine](const std::string& line) { engine.reportDiagnostic(line); });
        std::lock_guard<std::mutex> lock(running.mutex);
        running.monitor = &counters;
    }

    const auto folders = soundFontFoldersHere();
    // The audio thread already runs: the scan reads without the mutex and takes it to publish.
    for (const std::string& folder : folders) engine.scanSf2Folder(folder);
    // The fonts named on the command line, after the folders so that they win their presets.
    // One that cannot be read is reported whatever --verbose says; the engine runs on.
    std::vector<std::pair<std::string, bool>> fontPaths;  // path, and whether a folder will do
    if (!options.sf2Dir.empty()) fontPaths.emplace_back(options.sf2Dir, true);
    for (const std::string& file : options.sf2Files) fontPaths.emplace_back(file, false);
    for (const auto& [path, folderAllowed] : fontPaths)
        if (const std::string why = engine.loadSoundFontPath(path, folderAllowed); !why.empty())
            std::fprintf(stderr, "veldrun-sampler: SoundFont not read: %s\n", why.c_str());
    // The keyboard's starting voice (--live-voice) loads now that the fonts it may name are read.
    std::string startingVoice;
    {
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        if (engine.live.config.enabled) startingVoice = engine.live.config.mainVoice.text;
    }
    engine.preloader.request(startingVoice);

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
    writeNoticeLine(startupLine(engine, options, audio));
    notifyServiceReady(startupLine(engine, options, audio));
    ServiceWatchdog watchdog;
    if (watchdog.start(audio.device.framesRendered)) {
        std::lock_guard<std::mutex> lock(running.mutex);
        running.watchdog = &watchdog;
    }
    // Each connection runs its own copy of the handler, and so its own session (REPLIES).
    const int stillRunning = runAcceptLoop(
        server, [session = ConnectionSession(engine)](const std::string& line,
                                                       LineTiming timing) mutable {
            return session.handleLine(line, timing);
        });
    if (stillRunning > 0)
        engine.reportDiagnostic(std::to_string(stillRunning) +
                                " connection(s) still inside a command at exit");
    if (!engine.preloader.stop(kPreloaderStopBound))
        engine.reportDiagnostic("live keyboard: a voice was still preloading at exit");
    // Only the signal thread stops the loop, and it has stopped the audio already.
    closeControlSocket(server);
    _exit(0);
}
