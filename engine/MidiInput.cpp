#include "engine/MidiInput.h"

#include <jack/jack.h>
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
};

}  // namespace

struct MidiInputState {
    MidiInputRequest request;
    std::unique_ptr<RtMidiIn> in;
    RtMidi::Api api = RtMidi::UNSPECIFIED;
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

void ignoreJackMessage(const char*) {}

void report(const MidiInputState& s, const std::string& line) {
    if (s.request.report) s.request.report("midi: " + line);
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

// Why an API cannot be used here, or empty when it can. Never starts a JACK server.
std::string whyUnavailable(RtMidi::Api api) {
    if (api == RtMidi::LINUX_ALSA)
        return access("/dev/snd/seq", R_OK | W_OK) == 0 ? "" : "no /dev/snd/seq";
    setenv("JACK_NO_START_SERVER", "1", 0);
    jack_set_error_function(ignoreJackMessage);
    jack_set_info_function(ignoreJackMessage);
    jack_status_t status {};
    jack_client_t* probe = jack_client_open("veldrun-midi-probe", JackNoStartServer, &status);
    if (probe == nullptr) return "no JACK server running";
    jack_client_close(probe);
    return "";
}

// An RtMidi input client on api; null (with why) when it cannot be made.
std::unique_ptr<RtMidiIn> makeInput(RtMidi::Api api, const std::string& clientName, std::string& why) {
    why = whyUnavailable(api);
    if (!why.empty()) return nullptr;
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
        if (s.connected) report(s, "source \"" + s.followedName + "\" went away; waiting for it");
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
    s.followedName = name;
    s.connected = true;
    report(s, "connected to \"" + name + "\"");
}

// RtMidi's thread (with JACK, its real-time process thread): copies the message into the
// ring and wakes the worker. Allocates nothing and takes no lock.
void onRtMidiMessage(double, std::vector<unsigned char>* message, void* userData) {
    auto* s = static_cast<MidiInputState*>(userData);
    if (message == nullptr || message->empty()) return;
    const std::size_t head = s->head.load(std::memory_order_relaxed);
    if (head - s->tail.load(std::memory_order_acquire) >= kMidiQueueMessages) {
        s->dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    QueuedMessage& slot = s->ring[head % kMidiQueueMessages];
    const std::size_t size = message->size();
    slot.bytes = {(*message)[0], size > 1 ? (*message)[1] : std::uint8_t{0},
                  size > 2 ? (*message)[2] : std::uint8_t{0}};
    s->head.store(head + 1, std::memory_order_release);
    sem_post(&s->wake);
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
            s.request.onMessage(message.bytes[0], message.bytes[1] & 0x7F, message.bytes[2] & 0x7F);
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

bool MidiInput::open(const MidiInputRequest& request, std::string& why) {
    MidiInputState& s = *state_;
    s.request = request;
    StderrSilencer silence;
    for (const RtMidi::Api api : apisFor(request.api)) {
        std::string apiWhy;
        std::unique_ptr<RtMidiIn> in = makeInput(api, kMidiPortName, apiWhy);
        if (in != nullptr) {
            in->setErrorCallback(onRtMidiError, &s);
            in->ignoreTypes(true, true, true);
            in->setCallback(onRtMidiMessage, &s);
            s.errorSeen.store(false);
            // RtMidi reports an opened virtual port only through the absence of an error.
            in->openVirtualPort(kMidiPortName);
            if (!s.errorSeen.load()) {
                s.in = std::move(in);
                s.api = api;
                break;
            }
            apiWhy = "the input port did not open";
        }
        why += (why.empty() ? "" : "; ") + std::string(apiLabel(api)) + ": " + apiWhy;
    }
    if (s.in == nullptr) return false;
    why.clear();
    s.description = std::string(apiLabel(s.api)) + " input port \"" + kMidiPortName + "\"";
    if (!request.source.empty()) {
        followSource(s);
        s.description += s.connected ? ", connected to \"" + s.followedName + "\""
                                     : ", waiting for a source matching \"" + request.source + "\"";
    }
    s.wakeReady = sem_init(&s.wake, 0, 0) == 0;
    if (!s.wakeReady) {
        s.in.reset();
        why = "no semaphore";
        return false;
    }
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
    if (s.wakeReady) sem_destroy(&s.wake);
    s.wakeReady = false;
}

std::string MidiInput::description() const { return state_->description; }

const std::atomic<std::uint64_t>& MidiInput::droppedMessages() const { return state_->dropped; }

std::vector<std::string> listMidiSources(MidiApiChoice choice) {
    std::vector<std::string> lines;
    StderrSilencer silence;
    for (const RtMidi::Api api : apisFor(choice)) {
        const std::string flag = api == RtMidi::LINUX_ALSA ? "alsa" : "jack";
        lines.push_back(std::string(apiLabel(api)) + " (--midi-api " + flag + "):");
        std::string why;
        std::unique_ptr<RtMidiIn> in = makeInput(api, "veldrun-sampler-list", why);
        if (in == nullptr) {
            lines.push_back("  (not available: " + why + ")");
            continue;
        }
        in->setErrorCallback([](RtMidiError::Type, const std::string&, void*) {}, nullptr);
        const unsigned count = in->getPortCount();
        if (count == 0) lines.push_back("  (no sources)");
        for (unsigned i = 0; i < count; ++i)
            lines.push_back("  " + std::to_string(i) + "  \"" + in->getPortName(i) + "\"");
    }
    return lines;
}

}  // namespace veldrun
