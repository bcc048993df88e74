#pragma once
// Audio output: the first PortAudio host API whose default output device opens, else the
// null backend; or the host API and device the user chose. Nothing is printed; the audio
// libraries' own messages are silenced.
#include <chrono>
#include <string>
#include <vector>

#include "engine/AudioCallback.h"
#include "engine/NullAudioBackend.h"
#include "engine/StartupOptions.h"

namespace veldrun {

struct AudioOutput {
    AudioDevice device;                // the callback's user data; lives as long as the output
    void* stream = nullptr;            // PaStream* of the device that opened, or null
    bool portAudioInitialized = false;
    NullAudioBackend nullBackend;
    bool started = false;
    double sampleRate = veldrun::kDefaultSampleRate;  // the rate actually opened (Hz)
    int periodFrames = veldrun::kDevicePeriodFrames;
    double outputLatencySec = 0.0;     // what the device reports, for --verbose
    std::string description;           // backend and device, for --verbose
    bool realtimeRequested = false;    // the device's thread asks for real-time scheduling
    std::string whyNotOpened;          // why the chosen output did not open (DeviceRefused)
};

// What the command line asks of the output.
struct AudioRequest {
    AudioApiChoice api = AudioApiChoice::Default;
    std::string device;  // name, part of a name, or PortAudio device index; empty: default
    int rate = 0;        // Hz; 0: 44 100 (else the device's default rate)
    int periodFrames = veldrun::kDevicePeriodFrames;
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
// Start-up thread: starts the callbacks (a device's start result is ignored).
void startAudioOutput(AudioOutput& output);
// Control side: stops the callbacks and releases the device; none runs after it returns.
void stopAudioOutput(AudioOutput& output);

// Control side, for --verbose: how the audio callback's thread is scheduled ("real-time
// priority N", or ordinary scheduling and whether real-time was asked for and refused),
// waiting up to wait for the first callback.
std::string describeAudioThreadScheduling(const AudioOutput& output, std::chrono::milliseconds wait);

// The host APIs PortAudio finds on this machine, each with its default output device.
std::vector<std::string> listAudioHostApis();

// --list-devices: each host API and its output devices (index, name, channels, default rate).
std::vector<std::string> listAudioOutputDevices();

// The JACK client name the output registers under.
constexpr const char* kJackClientName = "veldrun-sampler";

}  // namespace veldrun
