#include "engine/MidiInput.h"

#include <rtmidi/RtMidi.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <thread>

#include "engine/StderrSilencer.h"

namespace veldrun {

namespace {

// How often the worker looks whether the followed source is still there (nanoseconds).
constexpr long kSourceCheckNanos = 250000000;
constexpr long kNanosPerSecond = 1000000000;

struct QueuedMessage {
    std::array<std::uint8_t, 3> bytes{};
    MidiEventTime time;
};

}  // namespace

struct MidiInputState {
    MidiInputRequest request;
    std::unique_ptr<RtMidiIn> in;        // the ALSA sequencer
    RtMidi::Api api = RtMidi::UNSPECIFIED;
    JackSession* jack = nullptr;         // JACK: the client the port is on
    std::unique_ptr<JackSession> ownJack;  // that client, when MIDI has one of its own
    // Single producer (RtMidi's thread), single consumer (the worker): indices only grow.
    std::array<QueuedMessage, kMidiQueueMessages> ring{};
    std::atomic<std::size_t> head{0};
    std::atomic<std::size_t> tail{0};
    std::atomic<std::uint64_t> dropped{0};
    sem_t wake{};
    bool wakeReady = false;
    std::atomic<bool> running{false};
    std::thread worker;
    // Worker thread only (and start-up before it runs): the followed source.
    std::string followedName;  // once found, the source is followed by this exact name
    bool connected = false;
    std::atomic<bool> errorSeen{false};
    std::string description;   // set at start-up
};

namespace {

void report(const MidiInputState& s, const std::string& line) {
    if (s.request.report) s.request.report("midi: " + line);
}

// A change the player must hear of (a followed source lost or back): one line on standard
// error through notice, even without --verbose.
void say(const MidiInputState& s, const std::string& line) {
    if (s.request.notice) s.request.notice(line);
    else report(s, line);
}

const char* apiLabel(RtMidi::Api api) {
    return api == RtMidi::LINUX_ALSA ? "ALSA sequencer" : "JACK";
}

std::vector<RtMidi::Api> apisFor(MidiApiChoice choice) {
    switch (choice) {
        case MidiApiChoice::Alsa: return {RtMidi::LINUX_ALSA};
        case MidiApiChoice::Jack: return {RtMidi::UNIX_JACK};
        default: return {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK};
    }
}

// An RtMidi input client on the ALSA sequencer; null (with why) when it cannot be made.
std::unique_ptr<RtMidiIn> makeInput(RtMidi::Api api, const std::string& clientName, std::string& why) {
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
        why = "no /dev/snd/seq";
        return nullptr;
    }
    try {
        return std::make_unique<RtMidiIn>(api, clientName);
    } catch (const RtMidiError& e) {
        why = e.getMessage();
        return nullptr;
    }
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The source's number among RtMidi's, or -1: by exact name once followed, else by the
// requested number or part of a name (letter case ignored).
int findSource(RtMidiIn& in, const std::string& followedName, const std::string& wanted) {
    const unsigned count = in.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        const std::string name = in.getPortName(i);
        if (!followedName.empty()) {
            if (name == followedName) return int(i);
            continue;
        }
        const bool number = wanted.find_first_not_of("0123456789") == std::string::npos &&
                            wanted.size() < 6;
        if (number ? i == unsigned(std::stoi(wanted))
                   : lowerCase(name).find(lowerCase(wanted)) != std::string::npos)
            return int(i);
    }
    return -1;
}

// Worker (and start-up before the worker runs): connects the port to the source when it is
// there and not yet connected, and notices when it has gone.
void followSource(MidiInputState& s) {
    if (s.request.source.empty()) return;
    const int index = findSource(*s.in, s.followedName, s.request.source);
    if (index < 0) {
        if (s.connected)
            say(s, "MIDI input lost (ALSA: source \"" + s.followedName +
                       "\" went away); waiting for it to return");
        s.connected = false;
        return;
    }
    if (s.connected) return;
    const std::string name = s.in->getPortName(unsigned(index));
    s.errorSeen.store(false);
    // Reopening makes a fresh port connected to the source; the old connection died with it.
    s.in->closePort();
    s.in->openPort(unsigned(index), kMidiPortName);
    if (s.errorSeen.load() || !s.in->isPortOpen()) {
        // The port stays open for sources connected from outside; the next check retries.
        s.in->closePort();
        s.in->openVirtualPort(kMidiPortName);
        return;
    }
    const bool returned = !s.followedName.empty();
    s.followedName = name;
    s.connected = true;
    if (returned) say(s, "MIDI input back (ALSA: source \"" + name + "\")");
    else report(s, "connected to \"" + name + "\"");
}

// RtMidi's thread or the JACK process thread: copies the message into the ring and wakes
// the worker. Allocates nothing and takes no lock.
void pushMessage(void* user, const std::uint8_t* bytes, std::size_t size, const MidiEventTime& time) {
    auto* s = static_cast<MidiInputState*>(user);
    if (size == 0) return;
    const std::size_t head = s->head.load(std::memory_order_relaxed);
    if (head - s->tail.load(std::memory_order_acquire) >= kMidiQueueMessages) {
        s->dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    QueuedMessage& slot = s->ring[head % kMidiQueueMessages];
    slot.bytes = {bytes[0], size > 1 ? bytes[1] : std::uint8_t{0}, size > 2 ? bytes[2] : std::uint8_t{0}};
    slot.time = time;
    s->head.store(head + 1, std::memory_order_release);
    sem_post(&s->wake);
}

void onRtMidiMessage(double, std::vector<unsigned char>* message, void* userData) {
    if (message == nullptr || message->empty()) return;
    pushMessage(userData, message->data(), message->size(), MidiEventTime{});
}

// Any thread RtMidi reports from: an error is reported under --verbose, never thrown.
void onRtMidiError(RtMidiError::Type type, const std::string& text, void* userData) {
    auto* s = static_cast<MidiInputState*>(userData);
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING) s->errorSeen.store(true);
    report(*s, text);
}

void drainRing(MidiInputState& s) {
    std::size_t tail = s.tail.load(std::memory_order_relaxed);
    while (tail != s.head.load(std::memory_order_acquire)) {
        const QueuedMessage message = s.ring[tail % kMidiQueueMessages];
        s.tail.store(++tail, std::memory_order_release);
        // Channel messages only: system messages carry nothing the live keyboard plays.
        if (message.bytes[0] < 0x80 || message.bytes[0] >= 0xF0) continue;
        try {
            s.request.onMessage(message.bytes[0], message.bytes[1] & 0x7F, message.bytes[2] & 0x7F,
                                message.time);
        } catch (const std::exception& e) {
            report(s, std::string("message dropped: ") + e.what());
        }
    }
}

std::int64_t monotonicNanos() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

void workerLoop(MidiInputState* s) {
    std::int64_t nextCheck = monotonicNanos() + kSourceCheckNanos;
    while (s->running.load(std::memory_order_acquire)) {
        const std::int64_t wakeAt = std::min(nextCheck, monotonicNanos() + kSourceCheckNanos);
        timespec until {};
        until.tv_sec = time_t(wakeAt / kNanosPerSecond);
        until.tv_nsec = long(wakeAt % kNanosPerSecond);
        sem_clockwait(&s->wake, CLOCK_MONOTONIC, &until);
        drainRing(*s);
        if (monotonicNanos() >= nextCheck) {
            try {
                if (s->ownJack != nullptr)
                    s->ownJack->poll();
                else if (s->in != nullptr)
                    followSource(*s);
            } catch (const std::exception& e) {
                report(*s, std::string("reconnection failed: ") + e.what());
            }
            nextCheck = monotonicNanos() + kSourceCheckNanos;
        }
    }
}

}  // namespace

MidiInput::MidiInput() : state_(std::make_unique<MidiInputState>()) {}

MidiInput::~MidiInput() { close(); }

namespace {

// The port on the JACK client: the audio output's, else one of MIDI's own. False with why.
bool openJackPort(MidiInputState& s, std::string& why) {
    const MidiInputRequest& request = s.request;
    JackSession* jack = request.jackSession;
    if (jack == nullptr) {
        s.ownJack = std::make_unique<JackSession>();
        JackSessionConfig config;
        config.clientName = request.jackName;
        JackSessionHooks hooks;
        const auto notice = request.notice;
        hooks.lost = [notice](const std::string& reason) {
            if (notice) notice("MIDI input lost (JACK: " + reason + "); trying again every second");
        };
        hooks.back = [notice] {
            if (notice) notice("MIDI input back");
        };
        hooks.report = request.report;
        if (!s.ownJack->open(config, hooks, why) || !s.ownJack->activate(why)) {
            s.ownJack.reset();
            return false;
        }
        jack = s.ownJack.get();
    }
    if (!jack->attachMidi(pushMessage, &s, request.source, why)) {
        s.ownJack.reset();
        return false;
    }
    s.jack = jack;
    s.description = "JACK input port \"" + jack->clientName() + ":midi_in\"";
    if (!request.source.empty()) s.description += ", following \"" + request.source + "\"";
    return true;
}

// The port on the ALSA sequencer through RtMidi. False with why.
bool openRtMidiPort(MidiInputState& s, RtMidi::Api api, std::string& why) {
    std::unique_ptr<RtMidiIn> in = makeInput(api, kMidiPortName, why);
    if (in == nullptr) return false;
    in->setErrorCallback(onRtMidiError, &s);
    in->ignoreTypes(true, true, true);
    in->setCallback(onRtMidiMessage, &s);
    s.errorSeen.store(false);
    // RtMidi reports an opened virtual port only through the absence of an error.
    in->openVirtualPort(kMidiPortName);
    if (s.errorSeen.load()) {
        why = "the input port did not open";
        return false;
    }
    s.in = std::move(in);
    s.api = api;
    s.description = std::string(apiLabel(api)) + " input port \"" + kMidiPortName + "\"";
    if (!s.request.source.empty()) {
        followSource(s);
        s.description += s.connected ? ", connected to \"" + s.followedName + "\""
                                     : ", waiting for a source matching \"" + s.request.source + "\"";
    }
    return true;
}

}  // namespace

bool MidiInput::open(const MidiInputRequest& request, std::string& why) {
    MidiInputState& s = *state_;
    s.request = request;
    // The semaphore the callbacks post exists before any callback can run.
    s.wakeReady = sem_init(&s.wake, 0, 0) == 0;
    if (!s.wakeReady) {
        why = "no semaphore";
        return false;
    }
    bool opened = false;
    for (const RtMidi::Api api : apisFor(request.api)) {
        std::string apiWhy;
        if (api == RtMidi::UNIX_JACK) {
            opened = openJackPort(s, apiWhy);
        } else {
            StderrSilencer silence;
            opened = openRtMidiPort(s, api, apiWhy);
        }
        if (opened) break;
        why += (why.empty() ? "" : "; ") + std::string(apiLabel(api)) + ": " + apiWhy;
    }
    if (!opened) return false;
    why.clear();
    s.running.store(true, std::memory_order_release);
    s.worker = std::thread(workerLoop, &s);
    return true;
}

void MidiInput::close() {
    MidiInputState& s = *state_;
    // The worker goes first: it is the other user of the RtMidi client.
    s.running.store(false, std::memory_order_release);
    if (s.wakeReady) sem_post(&s.wake);
    if (s.worker.joinable()) s.worker.join();
    if (s.in != nullptr) {
        s.in->cancelCallback();
        s.in.reset();
    }
    // A client of MIDI's own closes with a bound; the audio output's client closes with
    // the audio output, which stops before the semaphore goes.
    if (s.ownJack != nullptr) s.ownJack->close();
    s.jack = nullptr;
    if (s.wakeReady && s.request.jackSession == nullptr) {
        sem_destroy(&s.wake);
        s.wakeReady = false;
    }
}

std::string MidiInput::description() const { return state_->description; }

const std::atomic<std::uint64_t>& MidiInput::droppedMessages() const { return state_->dropped; }

std::vector<std::string> listMidiSources(MidiApiChoice choice) {
    std::vector<std::string> lines;
    for (const RtMidi::Api api : apisFor(choice)) {
        const std::string flag = api == RtMidi::LINUX_ALSA ? "alsa" : "jack";
        lines.push_back(std::string(apiLabel(api)) + " (--midi-api " + flag + "):");
        std::vector<std::string> names;
        if (api == RtMidi::UNIX_JACK) {
            if (!listJackMidiSources(names)) {
                lines.push_back("  (not available: no JACK server running)");
                continue;
            }
        } else {
            StderrSilencer silence;
            std::string why;
            std::unique_ptr<RtMidiIn> in = makeInput(api, "veldrun-sampler-list", why);
            if (in == nullptr) {
                lines.push_back("  (not available: " + why + ")");
                continue;
            }
            in->setErrorCallback([](RtMidiError::Type, const std::string&, void*) {}, nullptr);
            for (unsigned i = 0; i < in->getPortCount(); ++i) names.push_back(in->getPortName(i));
        }
        if (names.empty()) lines.push_back("  (no sources)");
        for (std::size_t i = 0; i < names.size(); ++i)
            lines.push_back("  " + std::to_string(i) + "  \"" + names[i] + "\"");
    }
    return lines;
}

}  // namespace veldrun
