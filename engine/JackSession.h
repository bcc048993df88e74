#pragma once
// The engine's one JACK client: the output ports "out_left" and "out_right", which the
// engine renders into, and, once attachMidi is called, the MIDI input port "midi_in", whose
// events go to a sink with their frame within the period.
//
// It outlives its server. The server's shutdown only raises a flag; poll(), which the owner
// calls from one thread of its own every few hundred milliseconds, notices it, abandons the
// dead client without waiting on it, tries a fresh client once a second and, when one
// opens, brings back the same ports and connections. poll() also keeps the MIDI port
// connected to the source it follows.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/AudioCallback.h"
#include "engine/MidiEventTime.h"

namespace veldrun {

constexpr const char* kDefaultJackClientName = "veldrun-sampler";
// Frames rendered at a time into the interleaved scratch buffer; a JACK period longer than
// this is rendered in several passes, so any buffer size works without allocating.
constexpr std::uint32_t kJackScratchFrames = 512;
// How long a fresh client is waited for when the server has come back, and how long the
// close of a client is waited for at shutdown, before it is left behind (milliseconds).
constexpr int kJackCloseBoundMillis = 500;
// The gap between attempts to reach a lost server.
constexpr std::chrono::milliseconds kJackRetryInterval{1000};

// Process thread: one MIDI event of 1 to 3 bytes (channel messages); must not block.
using JackMidiSink = void (*)(void* user, const std::uint8_t* bytes, std::size_t size,
                              const MidiEventTime& time);

struct JackSessionConfig {
    std::string clientName = kDefaultJackClientName;
    AudioDevice* audio = nullptr;  // null: a client with MIDI input only
    bool autoconnect = true;       // outputs to the system playback ports
};

// Called on the thread that calls poll().
struct JackSessionHooks {
    // The server went away (reason in words); the client is already abandoned.
    std::function<void(const std::string& reason)> lost;
    // A fresh client runs at rate (Hz) once this returns: whatever rendered in the
    // meantime must stop first.
    std::function<void(double rate)> beforeActivate;
    // The fresh client runs, with its ports and connections back.
    std::function<void()> back;
    // Diagnostics for --verbose (MIDI connections); may be empty.
    std::function<void(const std::string&)> report;
};

class JackSession {
public:
    JackSession() = default;
    ~JackSession();
    JackSession(const JackSession&) = delete;
    JackSession& operator=(const JackSession&) = delete;

    // Start-up thread: opens the client and its ports without starting it; false with why.
    bool open(const JackSessionConfig& config, JackSessionHooks hooks, std::string& why);
    // Start-up thread: starts processing and makes the output connections.
    bool activate(std::string& why);
    // Any control thread: adds the MIDI input port, now and on every fresh client, and
    // follows source (a number in --list-midi's JACK order, or part of a port's name;
    // empty: none). sink is called on the process thread.
    bool attachMidi(JackMidiSink sink, void* user, const std::string& source, std::string& why);
    // The owner's polling thread: loss, retries and the MIDI source's connection.
    void poll();
    // Control side, at shutdown: stops the client, waiting at most kJackCloseBoundMillis.
    void close();
    // Control side, once active: frames from the output ports to the sound, as JACK's
    // playback latency of the ports they feed (the most of any); 0 while they feed nothing
    // (--no-autoconnect, nothing connected yet) or no client runs.
    std::uint32_t outputLatencyFrames();

    bool hasMidi() const { return midiIn_.load() != nullptr; }
    bool lost() const { return lost_.load(std::memory_order_acquire); }
    double sampleRate() const { return rate_.load(std::memory_order_relaxed); }
    int bufferFrames() const { return int(bufferFrames_.load(std::memory_order_relaxed)); }
    const std::string& clientName() const { return clientName_; }
    // Periods the server reported late (its xrun callback).
    const std::atomic<std::uint64_t>& xruns() const { return xruns_; }

private:
    static int process(jack_nframes_t frames, void* self);
    static int onBufferSize(jack_nframes_t frames, void* self);
    static int onSampleRate(jack_nframes_t rate, void* self);
    static int onXrun(void* self);
    static void onShutdown(jack_status_t code, const char* reason, void* self);

    // Under mutex_: a client with the ports, not yet active; false with why.
    bool openClientLocked(std::string& why);
    bool registerMidiPortLocked(std::string& why);
    void connectOutputsLocked();
    void followMidiSourceLocked();
    void abandonClientLocked();
    void retryLocked();

    std::timed_mutex mutex_;  // control side only: never taken by a JACK callback
    JackSessionConfig config_;
    JackSessionHooks hooks_;
    std::string clientName_;
    jack_client_t* client_ = nullptr;
    std::atomic<jack_port_t*> outLeft_{nullptr};
    std::atomic<jack_port_t*> outRight_{nullptr};
    std::atomic<jack_port_t*> midiIn_{nullptr};
    JackMidiSink midiSink_ = nullptr;
    void* midiUser_ = nullptr;
    bool midiWanted_ = false;
    std::string midiSource_;     // as asked
    std::string followedName_;   // the source's full port name, once found
    bool midiConnected_ = false;
    std::atomic<bool> lost_{false};
    std::atomic<bool> shutdownSeen_{false};
    char shutdownReason_[160] = {};  // written by the shutdown callback before the flag
    std::chrono::steady_clock::time_point nextRetry_{};
    std::atomic<double> rate_{0.0};
    std::atomic<std::uint32_t> bufferFrames_{0};
    std::atomic<std::uint64_t> xruns_{0};
    float scratch_[kJackScratchFrames * 2] = {};
};

// --list-midi: the MIDI sources on the JACK server, numbered as attachMidi's source takes
// them; false when no JACK server runs.
bool listJackMidiSources(std::vector<std::string>& names);

}  // namespace veldrun
