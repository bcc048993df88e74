#include "engine/AudioOutput.h"

#include <fcntl.h>
#include <pa_jack.h>
#include <pa_linux_alsa.h>
#include <portaudio.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/BoundedCall.h"
#include "engine/SamplerEngine.h"
#include "engine/StderrSilencer.h"

namespace veldrun {

namespace {

bool initializePortAudio(std::string& whyNot) {
    // Probing must never start a JACK server as a side effect.
    setenv("JACK_NO_START_SERVER", "1", 0);
    PaJack_SetClientName(kDefaultJackClientName);
    const PaError error = Pa_Initialize();
    if (error != paNoError) whyNot = std::string("PortAudio did not start: ") + Pa_GetErrorText(error);
    return error == paNoError;
}

// PortAudio's reason for a failed call; the host's own words ("Device or resource busy")
// when PortAudio passes on the host's error.
std::string portAudioReason(PaError error) {
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0')
            return host->errorText;
    }
    return Pa_GetErrorText(error);
}

int portAudioCallback(const void* input, void* output, unsigned long frameCount,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags, void* userData) {
    auto* device = static_cast<AudioDevice*>(userData);
    // A period the device had to play before it was ready: counted for --verbose.
    if ((flags & paOutputUnderflow) != 0 && device != nullptr)
        device->latePeriods.fetch_add(1, std::memory_order_relaxed);
    // A stream abandoned after a loss may still call back while the null backend renders.
    if (device != nullptr && !device->deviceRenders.load(std::memory_order_acquire)) {
        std::fill_n(static_cast<float*>(output), frameCount * 2, 0.0f);
        return paContinue;
    }
    audioPeriodCallback(device, static_cast<float*>(output), static_cast<const float*>(input),
                    std::uint32_t(frameCount));
    return paContinue;
}

bool apiAllowed(AudioApiChoice choice, PaHostApiTypeId type) {
    switch (choice) {
        case AudioApiChoice::Alsa: return type == paALSA;
        case AudioApiChoice::Jack: return type == paJACK;
        case AudioApiChoice::Null: return false;
        default: return true;
    }
}

bool isOutputDevice(PaDeviceIndex index) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    return info != nullptr && info->maxOutputChannels >= 2;
}

// The output device --device names among the allowed host APIs: a PortAudio device index,
// else an exact name, else the first name that contains it. paNoDevice when none does.
PaDeviceIndex findNamedDevice(AudioApiChoice choice, const std::string& wanted) {
    const int count = Pa_GetDeviceCount();
    const auto allowed = [choice](PaDeviceIndex i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        const PaHostApiInfo* api = info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        return api != nullptr && apiAllowed(choice, api->type) && isOutputDevice(i);
    };
    if (!wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos &&
        wanted.size() < 6) {
        const int index = std::stoi(wanted);
        return index < count && allowed(index) ? index : paNoDevice;
    }
    for (int i = 0; i < count; ++i)
        if (allowed(i) && wanted == Pa_GetDeviceInfo(i)->name) return i;
    for (int i = 0; i < count; ++i)
        if (allowed(i) && std::string(Pa_GetDeviceInfo(i)->name).find(wanted) != std::string::npos)
            return i;
    return paNoDevice;
}

// Opens a stream on one output device at the asked rate (44 100 Hz when none was asked),
// else at the device's own default rate. Null when the device does not open at all, with
// PortAudio's reason in whyNot.
PaStream* openOutputDevice(PaDeviceIndex index, const AudioRequest& request, AudioDevice* device,
                           double& rate, std::string& whyNot) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info == nullptr) return nullptr;
    PaStreamParameters parameters {};
    parameters.device = index;
    parameters.channelCount = 2;
    parameters.sampleFormat = paFloat32;  // interleaved
    parameters.suggestedLatency = info->defaultLowOutputLatency;
    const double asked = request.rate > 0 ? request.rate : veldrun::kDefaultSampleRate;
    const double rates[] = {asked, info->defaultSampleRate};
    for (const double tryRate : rates) {
        PaStream* stream = nullptr;
        const PaError error = Pa_OpenStream(&stream, nullptr, &parameters, tryRate,
                                            unsigned(request.periodFrames), paNoFlag,
                                            portAudioCallback, device);
        if (error == paNoError) {
            const PaStreamInfo* streamInfo = Pa_GetStreamInfo(stream);
            rate = streamInfo != nullptr && streamInfo->sampleRate > 0 ? streamInfo->sampleRate
                                                                       : tryRate;
            return stream;
        }
        whyNot = "device \"" + std::string(info->name) + "\" did not open: " + portAudioReason(error);
    }
    return nullptr;
}

// Takes an opened stream as the output.
void adoptStream(AudioOutput& output, PaStream* stream, PaDeviceIndex index, double rate) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    // ALSA's callback thread asks for real-time (FIFO) scheduling where the user may have
    // it, so other work on the machine cannot delay a block; where that is refused it runs
    // as an ordinary thread. JACK's threads are real-time already.
    if (api->type == paALSA) {
        PaAlsa_EnableRealtimeScheduling(stream, 1);
        output.realtimeRequested = true;
    }
    output.stream = stream;
    output.sampleRate = rate;
    const PaStreamInfo* streamInfo = Pa_GetStreamInfo(stream);
    output.outputLatencySec = streamInfo != nullptr ? streamInfo->outputLatency : 0.0;
    output.description = std::string(api->name) + " device \"" + info->name + "\"";
}

// The default search: each allowed host API's default output device in PortAudio's order.
// When none opens, whyNot says why the last one did not, or that there was none to try.
void openFirstDefaultDevice(AudioOutput& output, const AudioRequest& request, std::string& whyNot) {
    const int apiCount = Pa_GetHostApiCount();
    bool apiFound = false;
    for (int i = 0; i < apiCount && output.stream == nullptr; ++i) {
        const PaHostApiInfo* api = Pa_GetHostApiInfo(i);
        if (api == nullptr || !apiAllowed(request.api, api->type)) continue;
        apiFound = true;
        if (api->defaultOutputDevice == paNoDevice) {
            whyNot = std::string(api->name) + " has no output device";
            continue;
        }
        double rate = 0;
        PaStream* stream =
            openOutputDevice(api->defaultOutputDevice, request, &output.device, rate, whyNot);
        if (stream != nullptr) adoptStream(output, stream, api->defaultOutputDevice, rate);
    }
    // PortAudio lists JACK only while a server runs, and ALSA only where it finds the library.
    if (!apiFound && request.api == AudioApiChoice::Jack)
        whyNot = "no JACK server is running";
    else if (!apiFound)
        whyNot = "no ALSA output was found";
}

// --audio jack: our own client, its ports made but not yet running.
bool openJackOutput(AudioOutput& output) {
    auto jack = std::make_unique<JackSession>();
    JackSessionConfig config;
    config.clientName = output.request.jackName;
    config.audio = &output.device;
    config.autoconnect = output.request.autoconnect;
    std::string why;
    if (!jack->open(config, audioJackHooks(output), why)) {
        output.whyNotOpened = why;
        return false;
    }
    output.sampleRate = jack->sampleRate();
    output.periodFrames = jack->bufferFrames();
    output.outputLatencySec = 0.0;
    output.description = "JACK client \"" + jack->clientName() + "\"";
    output.jack = std::move(jack);
    return true;
}

}  // namespace

AudioOpenResult openAudioOutput(AudioOutput& output, SamplerEngine& engine,
                                const AudioRequest& request) {
    output.device.engine = &engine;
    output.engine = &engine;
    output.request = request;
    output.sampleRate = veldrun::kDefaultSampleRate;
    output.periodFrames = request.periodFrames;
    AudioOpenResult result = AudioOpenResult::Opened;
    if (request.api == AudioApiChoice::Jack) {
        if (!openJackOutput(output)) return AudioOpenResult::DeviceRefused;
    } else if (request.api != AudioApiChoice::Null) {
        StderrSilencer silence;
        output.portAudioInitialized = initializePortAudio(output.whyNotOpened);
        if (output.portAudioInitialized && !request.device.empty()) {
            const PaDeviceIndex index = findNamedDevice(request.api, request.device);
            double rate = 0;
            PaStream* stream = index == paNoDevice ? nullptr
                                                   : openOutputDevice(index, request, &output.device,
                                                                      rate, output.whyNotOpened);
            if (stream != nullptr) adoptStream(output, stream, index, rate);
            if (index == paNoDevice) result = AudioOpenResult::NoSuchDevice;
        } else if (output.portAudioInitialized) {
            openFirstDefaultDevice(output, request, output.whyNotOpened);
        }
        if (output.stream == nullptr && output.portAudioInitialized) {
            Pa_Terminate();
            output.portAudioInitialized = false;
        }
        // A host API or device the user chose that does not open is not replaced by silence.
        const bool chosen = request.api != AudioApiChoice::Default || !request.device.empty();
        if (output.stream == nullptr && chosen && result == AudioOpenResult::Opened)
            result = AudioOpenResult::DeviceRefused;
    }
    if (output.stream == nullptr && output.jack == nullptr) {
        output.nullBackend.sampleRate = request.rate > 0 ? request.rate : veldrun::kDefaultSampleRate;
        output.nullBackend.periodFrames = request.periodFrames;
        output.sampleRate = output.nullBackend.sampleRate;
        output.description = "null backend (no audio device)";
    }
    output.currentPeriodFrames.store(output.periodFrames);
    // No audio thread runs yet, so the reverb can be resized without the mutex.
    engine.sampleRate.store(output.sampleRate);
    engine.render.reverb.setSampleRate(output.sampleRate);
    return result;
}

void startAudioOutput(AudioOutput& output) {
    if (output.jack != nullptr) {
        std::string why;
        output.started = output.jack->activate(why);
        // Known once the outputs are connected, which activation does unless told not to.
        if (output.started)
            output.outputLatencySec = output.jack->outputLatencyFrames() / output.sampleRate;
    } else if (output.stream != nullptr) {
        Pa_StartStream(static_cast<PaStream*>(output.stream));
        output.started = true;
    } else {
        output.started = startNullAudio(output.nullBackend, &output.device);
    }
    if (output.jack != nullptr || output.stream != nullptr) startAudioWatch(output);
}

void stopAudioOutput(AudioOutput& output) {
    stopAudioWatch(output);
    if (output.jack != nullptr) output.jack->close();
    if (output.stream != nullptr) abandonPortAudioStream(output);
    // The null backend runs when nothing else does, or while a device is lost.
    stopNullAudio(output.nullBackend);
    output.started = false;
}

void abandonPortAudioStream(AudioOutput& output) {
    std::unique_lock<std::timed_mutex> lock(output.portAudioMutex, std::chrono::milliseconds(500));
    if (!lock.owns_lock() || output.stream == nullptr) return;
    PaStream* stream = static_cast<PaStream*>(output.stream);
    output.stream = nullptr;
    const bool terminate = output.portAudioInitialized;
    output.portAudioInitialized = false;
    // Aborting rather than stopping: nothing queued needs to play out, and a stream on a
    // vanished device may never drain.
    runWithBound([stream, terminate] {
        Pa_AbortStream(stream);
        Pa_CloseStream(stream);
        if (terminate) Pa_Terminate();
    }, std::chrono::milliseconds(500));
}

bool reopenPortAudioStream(AudioOutput& output) {
    std::unique_lock<std::timed_mutex> lock(output.portAudioMutex, std::chrono::milliseconds(500));
    if (!lock.owns_lock() || output.stream != nullptr) return false;
    std::string whyNot;
    if (!initializePortAudio(whyNot)) return false;
    output.portAudioInitialized = true;
    const AudioRequest& request = output.request;
    const std::string description = output.description;
    if (!request.device.empty()) {
        const PaDeviceIndex index = findNamedDevice(request.api, request.device);
        double rate = 0;
        PaStream* stream = index == paNoDevice ? nullptr
                                               : openOutputDevice(index, request, &output.device, rate, whyNot);
        if (stream != nullptr) adoptStream(output, stream, index, rate);
    } else {
        openFirstDefaultDevice(output, request, whyNot);
    }
    if (output.stream == nullptr) {
        Pa_Terminate();
        output.portAudioInitialized = false;
        return false;
    }
    Pa_StartStream(static_cast<PaStream*>(output.stream));
    return true;
}

std::vector<std::string> listAudioHostApis() {
    std::vector<std::string> lines;
    StderrSilencer silence;
    std::string whyNot;
    if (!initializePortAudio(whyNot)) return lines;
    const int apiCount = Pa_GetHostApiCount();
    for (int i = 0; i < apiCount; ++i) {
        const PaHostApiInfo* api = Pa_GetHostApiInfo(i);
        if (api == nullptr) continue;
        const PaDeviceInfo* info = api->defaultOutputDevice == paNoDevice
                                       ? nullptr
                                       : Pa_GetDeviceInfo(api->defaultOutputDevice);
        lines.push_back(std::string(api->name) + ": " +
                        (info != nullptr ? std::string("default output \"") + info->name + "\""
                                         : std::string("no default output device")));
    }
    Pa_Terminate();
    return lines;
}

std::vector<std::string> listAudioOutputDevices() {
    std::vector<std::string> lines;
    StderrSilencer silence;
    std::string whyNot;
    if (!initializePortAudio(whyNot)) return lines;
    const int apiCount = Pa_GetHostApiCount();
    const int deviceCount = Pa_GetDeviceCount();
    for (int a = 0; a < apiCount; ++a) {
        const PaHostApiInfo* api = Pa_GetHostApiInfo(a);
        if (api == nullptr) continue;
        std::string choice;
        if (api->type == paALSA) choice = " (--audio alsa)";
        if (api->type == paJACK) choice = " (--audio jack)";
        lines.push_back(std::string(api->name) + choice + ":");
        for (int d = 0; d < deviceCount; ++d) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
            if (info == nullptr || info->hostApi != a || info->maxOutputChannels < 1) continue;
            char line[512];
            std::snprintf(line, sizeof line, "  %3d  \"%s\"  %d out, %.0f Hz%s", d, info->name,
                          info->maxOutputChannels, info->defaultSampleRate,
                          d == api->defaultOutputDevice ? "  (default)" : "");
            lines.emplace_back(line);
        }
    }
    Pa_Terminate();
    return lines;
}

std::string describeAudioThreadScheduling(const AudioOutput& output,
                                          std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!output.device.callbackThreadKnown.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= deadline) return "no callback yet";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(output.device.callbackThread, &policy, &param) != 0)
        return "scheduling unknown";
    if (policy == SCHED_FIFO || policy == SCHED_RR)
        return "real-time priority " + std::to_string(param.sched_priority);
    return output.realtimeRequested ? "ordinary scheduling (real-time priority was refused)"
                                    : "ordinary scheduling";
}

}  // namespace veldrun
