#pragma once
// A real JACK server for the studio tests (the dummy driver: no sound card needed) and a
// probe client of the test's own that plays MIDI into the engine and captures what the
// engine sends out, both timed on the server's frame clock.
#include <jack/jack.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace veldrun {

// A dummy-driver jackd under a name of its own (JACK_DEFAULT_SERVER is set to it for this
// process and the programs it starts), stopped when the object goes.
class JackServer {
public:
    JackServer() = default;
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Starts it at rate with periodFrames; false with why when it does not come up. It may
    // be started again after a stop, under the same name.
    bool start(int rate, int periodFrames, std::string& why);
    void stop();
    // Kills it outright (SIGKILL), as a crash would, leaving its files behind.
    void crash();

private:
    pid_t pid_ = -1;
};

struct TimedMidi {
    std::uint64_t frame;  // on the server's frame clock
    std::array<std::uint8_t, 3> bytes;
};

// A JACK client "veldrun-probe" with a MIDI output "midi_out" and audio inputs "in_l" and
// "in_r". Events and capture are fixed before arm(); its process callback allocates nothing.
class JackProbe {
public:
    static constexpr const char* kName = "veldrun-probe";

    JackProbe() = default;
    ~JackProbe();
    JackProbe(const JackProbe&) = delete;
    JackProbe& operator=(const JackProbe&) = delete;

    bool open(std::string& why);
    void close();

    // The frame the current cycle started on.
    std::uint64_t frameNow() const;
    // True once something is connected to midi_out.
    bool midiConnected() const;
    // Every port on the server, by full name, and the ports one is connected to.
    std::vector<std::string> allPorts() const;
    std::vector<std::string> connectionsOf(const std::string& port) const;
    // Connects the engine's output ports to in_l and in_r; false until they exist.
    bool connectFrom(const std::string& left, const std::string& right);

    // Sends events (sorted by frame) and captures seconds of input, starting with the
    // first cycle after the call.
    void arm(std::vector<TimedMidi> events, double seconds);
    // True once the capture buffer is full.
    bool captureDone() const;
    // The captured left channel and the frame its first sample was played on.
    const std::vector<float>& capturedLeft() const { return left_; }
    std::uint64_t captureStartFrame() const { return captureStart_; }
    // Times the server's timeline broke since the probe opened: an xrun it reported, or a
    // cycle that did not start where the one before ended. A capture spanning one cannot
    // be trusted to hold the engine's output at the frames it was played on.
    int timelineBreaks() const { return breaks_.load(std::memory_order_acquire); }

private:
    static int process(jack_nframes_t frames, void* self);
    static int xrun(void* self);

    jack_client_t* client_ = nullptr;
    jack_port_t* midiOut_ = nullptr;
    jack_port_t* inLeft_ = nullptr;
    jack_port_t* inRight_ = nullptr;
    std::vector<TimedMidi> events_;
    std::size_t nextEvent_ = 0;
    std::vector<float> left_;
    bool capturing_ = false;
    std::uint64_t captureStart_ = 0;
    std::atomic<bool> armed_{false};
    std::atomic<bool> full_{false};
    std::atomic<int> breaks_{0};
    std::uint64_t nextCycleStart_ = 0;
};

}  // namespace veldrun
