// The watch thread of an audio output: notices a lost device or JACK server, renders on
// the null backend meanwhile, brings the output back, and follows a JACK server's buffer
// size and rate.
#include <portaudio.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "engine/AudioOutput.h"
#include "engine/SamplerEngine.h"

namespace veldrun {

namespace {

using Clock = std::chrono::steady_clock;

// How often the output is looked at, and how long a PortAudio device may go without
// calling back before it counts as lost.
constexpr auto kWatchInterval = std::chrono::milliseconds(100);
constexpr auto kStallBound = std::chrono::milliseconds(1000);
constexpr auto kRetryInterval = std::chrono::milliseconds(1000);
// How long shutdown waits for the watch thread to finish its current step.
constexpr auto kWatchStopBound = std::chrono::milliseconds(700);

constexpr const char* kWhileLost = "; rendering on without sound and trying again every second";

// Watch thread: the null backend takes over rendering at the engine's rate and the last
// period, so patterns and voices go on in time.
void renderOnNull(AudioOutput& o) {
    o.device.deviceRenders.store(false, std::memory_order_release);
    o.lost.store(true, std::memory_order_release);
    if (o.nullBackend.running.load()) return;
    o.nullBackend.sampleRate = o.engine->sampleRate.load();
    o.nullBackend.periodFrames = o.currentPeriodFrames.load();
    startNullAudio(o.nullBackend, &o.device);
}

// Watch thread: a rate that differs from the engine's gets a reverb sized for it. Its delay
// lines are made before the mutex is taken and the old ones freed after it is let go; under
// it, only the parameters are copied and the lines swapped. A device callback waiting on the
// mutex renders after the swap, at the new sizes.
void adoptRate(AudioOutput& o, double rate) {
    if (!(rate > 0.0) || rate == o.engine->sampleRate.load()) return;
    StereoFreeverb reverb;
    reverb.setSampleRate(rate);
    {
        std::lock_guard<EngineMutex> lock(o.engine->engineMutex);
        const StereoFreeverb& current = o.engine->render.reverb;
        reverb.roomSize = current.roomSize;
        reverb.damping = current.damping;
        reverb.wet = current.wet;
        reverb.width = current.width;
        reverb.updateCoeffs();
        std::swap(reverb, o.engine->render.reverb);
        o.engine->sampleRate.store(rate);
    }
}

void adoptPeriod(AudioOutput& o, int frames) {
    if (frames <= 0 || frames == o.currentPeriodFrames.load()) return;
    o.currentPeriodFrames.store(frames);
    o.engine->output.periodFrames.store(frames);
    if (o.report) o.report("audio: period now " + std::to_string(frames) + " frames");
}

std::string rateAndPeriod(const AudioOutput& o) {
    return std::to_string(int(o.engine->sampleRate.load() + 0.5)) + " Hz, " +
           std::to_string(o.currentPeriodFrames.load()) + "-frame periods";
}

void say(const AudioOutput& o, const std::string& line) {
    if (o.notice) o.notice(line);
}

// Watch thread, PortAudio: a stream that stopped, or stopped calling back, is lost.
void watchPortAudio(AudioOutput& o, std::uint64_t& lastFrames, Clock::time_point& lastAdvance,
                    Clock::time_point& nextRetry) {
    const auto now = Clock::now();
    if (!o.lost.load()) {
        const std::uint64_t frames = o.device.framesRendered.load();
        if (frames != lastFrames) {
            lastFrames = frames;
            lastAdvance = now;
        }
        bool active = true;
        {
            std::unique_lock<std::timed_mutex> lock(o.portAudioMutex, kWatchInterval);
            if (lock.owns_lock() && o.stream != nullptr)
                active = Pa_IsStreamActive(static_cast<PaStream*>(o.stream)) == 1;
        }
        if (active && now - lastAdvance < kStallBound) return;
        renderOnNull(o);
        say(o, "audio output lost (" + o.description +
                   (active ? " stopped calling back" : " stopped") + ")" + kWhileLost);
        abandonPortAudioStream(o);
        nextRetry = now + kRetryInterval;
        return;
    }
    if (now < nextRetry) return;
    nextRetry = now + kRetryInterval;
    if (!reopenPortAudioStream(o)) return;
    // The new stream writes silence until the null backend has stopped.
    stopNullAudio(o.nullBackend);
    adoptRate(o, o.sampleRate);
    o.device.deviceRenders.store(true, std::memory_order_release);
    o.lost.store(false, std::memory_order_release);
    lastAdvance = Clock::now();
    lastFrames = o.device.framesRendered.load();
    say(o, "audio output back (" + o.description + ", " + rateAndPeriod(o) + ")");
}

void watchJack(AudioOutput& o) {
    JackSession& jack = *o.jack;
    jack.poll();
    if (jack.lost()) {
        // An attempt that failed after the null backend stopped hands it back.
        if (!o.nullBackend.running.load()) renderOnNull(o);
        return;
    }
    adoptPeriod(o, jack.bufferFrames());
    adoptRate(o, jack.sampleRate());
}

void watchLoop(AudioOutput* o) {
    std::uint64_t lastFrames = o->device.framesRendered.load();
    Clock::time_point lastAdvance = Clock::now();
    Clock::time_point nextRetry = lastAdvance;
    std::unique_lock<std::mutex> lock(o->watchMutex);
    while (!o->watchWake.wait_for(lock, kWatchInterval, [o] { return o->watchStopping; })) {
        lock.unlock();
        if (o->jack != nullptr)
            watchJack(*o);
        else
            watchPortAudio(*o, lastFrames, lastAdvance, nextRetry);
        lock.lock();
    }
    o->watchDone = true;
    o->watchWake.notify_all();
}

}  // namespace

JackSessionHooks audioJackHooks(AudioOutput& output) {
    AudioOutput* o = &output;
    JackSessionHooks hooks;
    hooks.lost = [o](const std::string& reason) {
        renderOnNull(*o);
        say(*o, "audio output lost (JACK: " + reason + ")" + kWhileLost);
    };
    hooks.beforeActivate = [o](double rate) {
        stopNullAudio(o->nullBackend);
        adoptRate(*o, rate);
        o->device.deviceRenders.store(true, std::memory_order_release);
    };
    hooks.back = [o] {
        o->lost.store(false, std::memory_order_release);
        const int frames = o->jack->bufferFrames();
        o->currentPeriodFrames.store(frames);
        o->engine->output.periodFrames.store(frames);
        say(*o, "audio output back (" + o->description + ", " + rateAndPeriod(*o) +
                    (o->jack->hasMidi() ? ", with its MIDI input" : "") + ")");
    };
    hooks.report = [o](const std::string& line) {
        if (o->report) o->report(line);
    };
    return hooks;
}

void startAudioWatch(AudioOutput& output) {
    std::lock_guard<std::mutex> lock(output.watchMutex);
    output.watchStopping = false;
    output.watchDone = false;
    try {
        output.watch = std::thread(watchLoop, &output);
    } catch (const std::system_error&) {
        output.watchDone = true;  // no watch: the output simply is not brought back
    }
}

void stopAudioWatch(AudioOutput& output) {
    std::unique_lock<std::mutex> lock(output.watchMutex);
    if (!output.watch.joinable()) return;
    output.watchStopping = true;
    output.watchWake.notify_all();
    const bool done = output.watchWake.wait_for(lock, kWatchStopBound, [&] { return output.watchDone; });
    lock.unlock();
    // A step stuck on a dying server is left behind; the process is about to end.
    if (done)
        output.watch.join();
    else
        output.watch.detach();
}

}  // namespace veldrun
