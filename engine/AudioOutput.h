#pragma once
// Audio output: the first PortAudio host API whose default output device opens, else the
// null backend. Nothing is printed; the audio libraries' own messages are silenced.
#include <chrono>
#include <string>
#include <vector>

#include "engine/AudioCallback.h"
#include "engine/NullAudioBackend.h"

struct AudioOutput {
    AudioDevice device;                // the callback's user data; lives as long as the output
    void* stream = nullptr;            // PaStream* of the device that opened, or null
    bool portAudioInitialized = false;
    NullAudioBackend nullBackend;
    bool started = false;
    double sampleRate = veldrun::kDefaultSampleRate;  // the rate actually opened (Hz)
    int periodFrames = veldrun::kDevicePeriodFrames;
    std::string description;           // backend and device, for --verbose
    bool realtimeRequested = false;    // the device's thread asks for real-time scheduling
};

// Start-up thread, before any other thread uses the engine: opens the output (skipping the
// device search when nullOnly) and gives the engine and its reverb the rate that opened.
// Does not start it, so that a recorder can be attached first.
void openAudioOutput(AudioOutput& output, MacStyleSamplerEngine& engine, bool nullOnly);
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
