#include "engine/AudioOutput.h"

#include <fcntl.h>
#include <pa_linux_alsa.h>
#include <portaudio.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/MacStyleSamplerEngine.h"

namespace {

// Points standard error at /dev/null for its lifetime. ALSA and JACK print their complaints
// about missing cards and servers straight to it while PortAudio probes them. Used only on
// the start-up thread before any other thread runs, and at shutdown.
class StderrSilencer {
public:
    StderrSilencer() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull >= 0) {
            dup2(devNull, STDERR_FILENO);
            close(devNull);
        }
    }
    ~StderrSilencer() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    StderrSilencer(const StderrSilencer&) = delete;
    StderrSilencer& operator=(const StderrSilencer&) = delete;

private:
    int saved_ = -1;
};

bool initializePortAudio() {
    // Probing must never start a JACK server as a side effect.
    setenv("JACK_NO_START_SERVER", "1", 0);
    return Pa_Initialize() == paNoError;
}

int portAudioCallback(const void* input, void* output, unsigned long frameCount,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* userData) {
    maAudioCallback(static_cast<AudioDevice*>(userData), static_cast<float*>(output),
                    static_cast<const float*>(input), std::uint32_t(frameCount));
    return paContinue;
}

// Opens a stream on the host API's default output device: 44 100 Hz, or the device's own
// default rate when it refuses that. Null when the device does not open at all.
PaStream* openDefaultOutput(const PaHostApiInfo& api, AudioDevice* device, double& rate) {
    if (api.defaultOutputDevice == paNoDevice) return nullptr;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(api.defaultOutputDevice);
    if (info == nullptr) return nullptr;
    PaStreamParameters parameters {};
    parameters.device = api.defaultOutputDevice;
    parameters.channelCount = 2;
    parameters.sampleFormat = paFloat32;  // interleaved
    parameters.suggestedLatency = info->defaultLowOutputLatency;
    const double rates[] = {veldrun::kDefaultSampleRate, info->defaultSampleRate};
    for (const double tryRate : rates) {
        PaStream* stream = nullptr;
        if (Pa_OpenStream(&stream, nullptr, &parameters, tryRate, veldrun::kDevicePeriodFrames,
                          paNoFlag, portAudioCallback, device) == paNoError) {
            const PaStreamInfo* streamInfo = Pa_GetStreamInfo(stream);
            rate = streamInfo != nullptr && streamInfo->sampleRate > 0 ? streamInfo->sampleRate
                                                                       : tryRate;
            return stream;
        }
    }
    return nullptr;
}

}  // namespace

void openAudioOutput(AudioOutput& output, MacStyleSamplerEngine& engine, bool nullOnly) {
    output.device.engine = &engine;
    output.sampleRate = veldrun::kDefaultSampleRate;
    if (!nullOnly) {
        StderrSilencer silence;
        output.portAudioInitialized = initializePortAudio();
        const int apiCount = output.portAudioInitialized ? Pa_GetHostApiCount() : 0;
        for (int i = 0; i < apiCount && output.stream == nullptr; ++i) {
            const PaHostApiInfo* api = Pa_GetHostApiInfo(i);
            if (api == nullptr) continue;
            double rate = 0;
            PaStream* stream = openDefaultOutput(*api, &output.device, rate);
            if (stream == nullptr) continue;
            // ALSA's callback thread asks for real-time (FIFO) scheduling where the user may
            // have it, so other work on the machine cannot delay a block; where that is
            // refused it runs as an ordinary thread. JACK's threads are real-time already.
            if (api->type == paALSA) {
                PaAlsa_EnableRealtimeScheduling(stream, 1);
                output.realtimeRequested = true;
            }
            output.stream = stream;
            output.sampleRate = rate;
            const PaDeviceInfo* info = Pa_GetDeviceInfo(api->defaultOutputDevice);
            output.description = std::string(api->name) + " device \"" +
                                 (info != nullptr ? info->name : "?") + "\"";
        }
        if (output.stream == nullptr && output.portAudioInitialized) {
            Pa_Terminate();
            output.portAudioInitialized = false;
        }
    }
    if (output.stream == nullptr) {
        output.nullBackend.sampleRate = veldrun::kDefaultSampleRate;
        output.description = "null backend (no audio device)";
    }
    // No audio thread runs yet, so the reverb can be resized without the mutex.
    engine.sampleRate.store(output.sampleRate);
    engine.reverb.setSampleRate(output.sampleRate);
}

void startAudioOutput(AudioOutput& output) {
    if (output.stream != nullptr) {
        Pa_StartStream(static_cast<PaStream*>(output.stream));
        output.started = true;
    } else {
        output.started = startNullAudio(output.nullBackend, &output.device);
    }
}

void stopAudioOutput(AudioOutput& output) {
    if (output.stream != nullptr) {
        StderrSilencer silence;
        PaStream* stream = static_cast<PaStream*>(output.stream);
        Pa_StopStream(stream);
        Pa_CloseStream(stream);
        output.stream = nullptr;
        if (output.portAudioInitialized) Pa_Terminate();
        output.portAudioInitialized = false;
    } else {
        stopNullAudio(output.nullBackend);
    }
    output.started = false;
}

std::vector<std::string> listAudioHostApis() {
    std::vector<std::string> lines;
    StderrSilencer silence;
    if (!initializePortAudio()) return lines;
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
