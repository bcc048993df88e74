#pragma once
// Audio output: our own JACK client for --audio jack; otherwise the first PortAudio host API
// whose default output device opens, else the null backend; or the host API and device the
// user chose. Nothing is printed at start-up; the audio libraries' own messages are silenced.
//
// A device or JACK server that goes away while the engine runs does not stop it: a watch
// thread notices, hands rendering to the null backend so that time goes on, says so in one
// line, tries the same output again every second and says when it is back.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/AudioCallback.h"
#include "engine/JackSession.h"
#include "engine/NullAudioBackend.h"
#include "engine/StartupOptions.h"

namespace veldrun {

// What the command line asks of the output.
struct AudioRequest {
    AudioApiChoice api = AudioApiChoice::Default;
    std::string device;  // name, part of a name, or PortAudio device index; empty: default
    int rate = 0;        // Hz; 0: 44 100 (else the device's default rate)
    int periodFrames = veldrun::kDevicePeriodFrames;
    std::string jackName = kDefaultJackClientName;  // --jack-name
    bool autoconnect = true;                         // false with --no-autoconnect
};

struct AudioOutput {
    AudioDevice device;                // the callback's user data; lives as long as the output
    SamplerEngine* engine = nullptr;
    AudioRequest request;              // as opened, for trying it again after a loss
    void* stream = nullptr;            // PaStream* of the device that opened, or null
    bool portAudioInitialized = false;
    std::unique_ptr<JackSession> jack; // --audio jack: our own client
    NullAudioBackend nullBackend;
    bool started = false;
    double sampleRate = veldrun::kDefaultSampleRate;  // the rate actually opened (Hz)
    int periodFrames = veldrun::kDevicePeriodFrames;
    double outputLatencySec = 0.0;     // what the device or JACK reports, for --verbose; 0: not known
    std::string description;           // backend and device, for --verbose
    bool realtimeRequested = false;    // the device's thread asks for real-time scheduling
    std::string whyNotOpened;          // why the chosen output did not open (DeviceRefused)

    // Loss and return. notice gets the lines said even without --verbose (the output lost,
    // the output back); report gets --verbose lines (a new buffer size). Both are called on
    // the watch thread; set them before startAudioOutput.
    std::function<void(const std::string&)> notice;
    std::function<void(const std::string&)> report;
    std::atomic<bool> lost{false};
    // The period and rate as they are now (a JACK server may change its buffer size); the
    // watch thread writes, any thread reads.
    std::atomic<int> currentPeriodFrames{veldrun::kDevicePeriodFrames};
    std::timed_mutex portAudioMutex;  // PortAudio calls after start-up: watch thread, shutdown
    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool watchStopping = false;        // under watchMutex
    bool watchDone = false;            // under watchMutex
    std::thread watch;
};

enum class AudioOpenResult {
    Opened,          // a device, or the null backend when that was asked or nothing opened
    NoSuchDevice,    // --device names no output device of the chosen host API
    DeviceRefused,   // the chosen host API or device exists (or was named) but did not open
};

// Start-up thread, before any other thread uses the engine: opens the output and gives the
// engine and its reverb the rate that opened. With the default choice and no device named,
// the host APIs are tried in PortAudio's order, then the null backend; a chosen host API or
// device that does not open is refused instead. Does not start the output, so that a
// recorder can be attached first.
AudioOpenResult openAudioOutput(AudioOutput& output, SamplerEngine& engine,
                                const AudioRequest& request);
// Start-up thread: starts the callbacks (a device's start result is ignored) and the watch
// thread.
void startAudioOutput(AudioOutput& output);
// Control side: stops the watch thread and the callbacks and releases the device, waiting
// at most about a second in all: a step that hangs on a vanished device or a dead server is
// left behind. No callback renders into the engine after it returns.
void stopAudioOutput(AudioOutput& output);

// The watch thread's work, in AudioOutputWatch.cpp.
JackSessionHooks audioJackHooks(AudioOutput& output);
void startAudioWatch(AudioOutput& output);
void stopAudioWatch(AudioOutput& output);
// Watch thread (and start-up): PortAudio's side of a loss. abandon... stops and closes the
// lost stream with a bound; reopen... opens the same output again and starts it, true when
// it plays.
void abandonPortAudioStream(AudioOutput& output);
bool reopenPortAudioStream(AudioOutput& output);

// Control side, for --verbose: how the audio callback's thread is scheduled ("real-time
// priority N", or ordinary scheduling and whether real-time was asked for and refused),
// waiting up to wait for the first callback.
std::string describeAudioThreadScheduling(const AudioOutput& output, std::chrono::milliseconds wait);

// The host APIs PortAudio finds on this machine, each with its default output device.
std::vector<std::string> listAudioHostApis();

// --list-devices: each host API and its output devices (index, name, channels, default rate).
std::vector<std::string> listAudioOutputDevices();

}  // namespace veldrun
