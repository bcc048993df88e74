#pragma once
// MIDI input: through RtMidi, an input port named "Veldrun Sampler" on the ALSA sequencer;
// on JACK, the port "midi_in" of the engine's one JACK client (the audio output's, or one of
// its own when the audio goes elsewhere). Optionally connected to one source and
// reconnected when that source returns; on JACK, the port also comes back with its server.
//
// Threads: RtMidi (or the JACK process thread) delivers each message on its own thread,
// which only copies it into a fixed ring. A worker thread of ours hands it to the
// message sink, which may take the engine mutex and read files like any command thread, and
// also looks after the source's connection. A MIDI error never reaches the audio path.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/JackSession.h"
#include "engine/MidiEventTime.h"
#include "engine/StartupOptions.h"

namespace veldrun {

// The name of our ALSA sequencer port, and of the client that owns it.
constexpr const char* kMidiPortName = "Veldrun Sampler";
// Messages waiting for the worker; more are dropped (and counted).
constexpr std::size_t kMidiQueueMessages = 1024;

struct MidiInputState;

struct MidiInputRequest {
    MidiApiChoice api = MidiApiChoice::Default;
    std::string source;  // a source's number in --list-midi's order or part of its name; empty: none
    // Worker thread: one channel message (status, data 1, data 2; missing bytes are 0) and
    // where it falls on the engine's frame clock when its source says so.
    std::function<void(std::uint8_t, std::uint8_t, std::uint8_t, const MidiEventTime&)> onMessage;
    // Worker or start-up thread: a diagnostic line (connections, errors); may be empty.
    std::function<void(const std::string&)> report;
    // JACK: the audio output's client to add the port to; null: a client of MIDI's own,
    // named jackName, whose loss and return are said through notice.
    JackSession* jackSession = nullptr;
    std::string jackName = kDefaultJackClientName;
    std::function<void(const std::string&)> notice;
};

class MidiInput {
public:
    MidiInput();
    ~MidiInput();  // closes the port and joins the worker
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    // Start-up thread: opens the port and starts the worker. False (with why) when no MIDI
    // API could open a port; the engine runs on without MIDI input then.
    bool open(const MidiInputRequest& request, std::string& why);
    // Control side: closes the port and stops the worker; no message is handed on after it.
    void close();

    // Backend and port, for --verbose.
    std::string description() const;
    // Messages dropped because the worker had fallen kMidiQueueMessages behind.
    const std::atomic<std::uint64_t>& droppedMessages() const;

private:
    std::unique_ptr<MidiInputState> state_;
};

// --list-midi: each MIDI API and the sources it sees, numbered as --midi PORT takes them.
std::vector<std::string> listMidiSources(MidiApiChoice api);

}  // namespace veldrun
