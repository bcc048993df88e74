/*
 * Runs the engine's JACK client on two sides that meet only through atomics. Control calls take
 * mutex_ and change the client, its ports and its connections, while JACK's callbacks take no lock
 * and read the port pointers or store counters and flags. open, then activate, brings up the first
 * client; after a shutdown, poll abandons it and rebuilds through the same openClientLocked and
 * connectOutputsLocked. In process, MIDI events reach the sink before the period's audio is
 * rendered and split into the two ports.
 */
#include "engine/JackSession.h"

#include "engine/BoundedCall.h"

#include <jack/midiport.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace veldrun {

namespace {

void ignoreJackMessage(const char*) {}

// libjack prints to stderr on its own; the engine says what matters in its own words.
void quietLibjack() {
    jack_set_error_function(ignoreJackMessage);
    jack_set_info_function(ignoreJackMessage);
}

// On a server that died, jack_client_close can wait forever for threads that will never
// answer: the close is waited for only up to a bound.
void closeClientWithBound(jack_client_t* client, std::chrono::milliseconds bound) {
    if (client != nullptr) runWithBound([client] { jack_client_close(client); }, bound);
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 become where char is signed.
std::string lowerCase(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The MIDI output ports a client sees, in the server's order.
std::vector<std::string> midiSourcePorts(jack_client_t* client) {
    std::vector<std::string> names;
    // JACK returns null, not an empty list, when nothing matches; otherwise the array must be
    // released with jack_free, so the names are copied out first.
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    if (ports == nullptr) return names;
    for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
    jack_free(ports);
    return names;
}

// The source asked for among names: by its exact name once followed, else by its number
// or by part of its name (letter case ignored); empty when none matches.
std::string matchSource(const std::vector<std::string>& names, const std::string& followed,
                        const std::string& wanted) {
    // Once a source has been followed only its full name counts, so while it is away a similar
    // port, or another that took its number, is not picked instead.
    if (!followed.empty())
        return std::find(names.begin(), names.end(), followed) != names.end() ? followed : "";
    // At most five digits count as a number, which keeps std::stoi within int. "2" picks the third
    // name, as numbering starts at 0, while "123456" is looked for as part of a name.
    const bool number = !wanted.empty() && wanted.size() < 6 &&
                        wanted.find_first_not_of("0123456789") == std::string::npos;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (number ? i == std::size_t(std::stoi(wanted))
                   : lowerCase(names[i]).find(lowerCase(wanted)) != std::string::npos)
            return names[i];
    }
    return "";
}

}  // namespace

JackSession::~JackSession() { close(); }

bool JackSession::open(const JackSessionConfig& config, JackSessionHooks hooks, std::string& why) {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    config_ = config;
    hooks_ = std::move(hooks);
    // Must come before the client is opened, since a failed open is itself something libjack
    // prints about.
    quietLibjack();
    return openClientLocked(why);
}

bool JackSession::openClientLocked(std::string& why) {
    jack_status_t status{};
    // The exact-name option makes the server refuse a taken name instead of altering it, which is
    // what lets the JackNameNotUnique case below arise. The other option keeps libjack from
    // launching a server itself.
    client_ = jack_client_open(config_.clientName.c_str(),
                               jack_options_t(JackNoStartServer | JackUseExactName), &status);
    if (client_ == nullptr) {
        if (status & JackNameNotUnique)
            why = "a JACK client named \"" + config_.clientName + "\" already runs";
        else if (status & (JackServerFailed | JackServerError))
            why = "no JACK server is running";
        else
            why = "the JACK server refused the client";
        return false;
    }
    clientName_ = jack_get_client_name(client_);
    // Clears what the previous client's shutdown left behind. With the flag still up, poll would
    // abandon the new client as soon as lost_ goes down.
    shutdownReason_[0] = '\0';
    shutdownSeen_.store(false);
    // JACK accepts callbacks only while the client is inactive, so they are all set here, before
    // either caller activates it.
    jack_set_process_callback(client_, &JackSession::process, this);
    jack_set_buffer_size_callback(client_, &JackSession::onBufferSize, this);
    jack_set_sample_rate_callback(client_, &JackSession::onSampleRate, this);
    jack_set_xrun_callback(client_, &JackSession::onXrun, this);
    jack_on_info_shutdown(client_, &JackSession::onShutdown, this);
    rate_.store(double(jack_get_sample_rate(client_)));
    bufferFrames_.store(jack_get_buffer_size(client_));
    if (config_.audio != nullptr) {
        jack_port_t* left = jack_port_register(client_, "out_left", JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsOutput, 0);
        jack_port_t* right = jack_port_register(client_, "out_right", JACK_DEFAULT_AUDIO_TYPE,
                                                JackPortIsOutput, 0);
        // One port may exist while the other failed; closing the client removes it too.
        if (left == nullptr || right == nullptr) {
            why = "the JACK output ports could not be made";
            abandonClientLocked();
            return false;
        }
        // The release store pairs with the acquire load in process, which stays silent until it
        // sees both ports.
        outLeft_.store(left, std::memory_order_release);
        outRight_.store(right, std::memory_order_release);
    }
    // On a retry this restores the MIDI port that an earlier attachMidi asked for.
    if (midiWanted_ && !registerMidiPortLocked(why)) {
        abandonClientLocked();
        return false;
    }
    return true;
}

bool JackSession::activate(std::string& why) {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    if (client_ == nullptr || jack_activate(client_) != 0) {
        why = "the JACK client did not start";
        return false;
    }
    // Connections come after activation, because JACK refuses to connect the ports of an inactive
    // client.
    connectOutputsLocked();
    return true;
}

bool JackSession::registerMidiPortLocked(std::string& why) {
    jack_port_t* port =
        jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (port == nullptr) {
        why = "the JACK MIDI input port could not be made";
        return false;
    }
    // A new port has no connections, whatever the last one had, so followMidiSourceLocked must
    // connect it again. followedName_ is kept, so it returns to the same source.
    midiConnected_ = false;
    midiIn_.store(port, std::memory_order_release);
    return true;
}

bool JackSession::attachMidi(JackMidiSink sink, void* user, const std::string& source,
                             std::string& why) {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    // The sink is in place before the port is published to the process thread.
    midiSink_ = sink;
    midiUser_ = user;
    midiSource_ = source;
    midiWanted_ = true;
    // midiWanted_ is already set, so openClientLocked registers the port when it next succeeds.
    if (client_ == nullptr || lost_.load()) return true;  // the port comes with the next client
    if (!registerMidiPortLocked(why)) return false;
    followMidiSourceLocked();
    return true;
}

std::uint32_t JackSession::outputLatencyFrames() {
    // The wait is bounded because poll may hold the lock during a slow call to the server; the
    // answer is then 0.
    std::unique_lock<std::timed_mutex> lock(mutex_, std::chrono::milliseconds(kJackCloseBoundMillis));
    if (!lock.owns_lock() || client_ == nullptr || lost_.load()) return 0;
    jack_nframes_t most = 0;
    for (jack_port_t* port : {outLeft_.load(), outRight_.load()}) {
        if (port == nullptr) continue;
        const char** fed = jack_port_get_all_connections(client_, port);
        if (fed == nullptr) continue;
        for (std::size_t i = 0; fed[i] != nullptr; ++i) {
            jack_port_t* other = jack_port_by_name(client_, fed[i]);
            if (other == nullptr) continue;
            jack_latency_range_t range{};
            jack_port_get_latency_range(other, JackPlaybackLatency, &range);
            // With one output feeding a port of 256 frames and the other a port of 1024, the
            // result is 1024.
            most = std::max(most, range.max);
        }
        jack_free(fed);
    }
    return most;
}

void JackSession::connectOutputsLocked() {
    if (config_.audio == nullptr || !config_.autoconnect) return;
    const char** playback = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | JackPortIsInput);
    if (playback == nullptr) return;
    if (playback[0] != nullptr) {
        jack_connect(client_, jack_port_name(outLeft_.load()), playback[0]);
        // A mono device takes both channels.
        jack_connect(client_, jack_port_name(outRight_.load()),
                     playback[1] != nullptr ? playback[1] : playback[0]);
    }
    jack_free(playback);
}

void JackSession::followMidiSourceLocked() {
    jack_port_t* port = midiIn_.load();
    if (port == nullptr || midiSource_.empty() || client_ == nullptr) return;
    // An empty midiSource_ never gets this far, which matters because an empty text would match
    // the first port of any name.
    const std::string found = matchSource(midiSourcePorts(client_), followedName_, midiSource_);
    if (found.empty()) {
        // Reported once per loss, as midiConnected_ goes down right after and later polls stay
        // quiet.
        if (midiConnected_ && hooks_.report)
            hooks_.report("midi: source \"" + followedName_ + "\" went away; waiting for it");
        midiConnected_ = false;
        return;
    }
    // JACK is asked as well as the flag, so a connection removed by another program is made again
    // on the next poll.
    if (midiConnected_ && jack_port_connected_to(port, found.c_str())) return;
    const int result = jack_connect(client_, found.c_str(), jack_port_name(port));
    // EEXIST means that the two ports are already connected, which counts as success.
    if (result != 0 && result != EEXIST) return;  // the next poll tries again
    followedName_ = found;
    midiConnected_ = true;
    if (hooks_.report) hooks_.report("midi: connected to \"" + found + "\"");
}

// The members are cleared before the close, so process finds no ports and control calls find no
// client, even if the close outlasts its bound.
void JackSession::abandonClientLocked() {
    jack_client_t* client = client_;
    client_ = nullptr;
    outLeft_.store(nullptr);
    outRight_.store(nullptr);
    midiIn_.store(nullptr);
    midiConnected_ = false;
    closeClientWithBound(client, std::chrono::milliseconds(kJackCloseBoundMillis));
}

// Brings up a fresh client in the order open, beforeActivate, activate, connect. lost_ goes down
// only after that, so a failure at any step leaves it up and poll tries again at the next
// interval.
void JackSession::retryLocked() {
    std::string why;
    if (!openClientLocked(why)) return;
    // rate_ was just read from the new client, so the hook learns of a server that came back at
    // another rate before process first runs.
    if (hooks_.beforeActivate) hooks_.beforeActivate(rate_.load());
    if (jack_activate(client_) != 0) {
        abandonClientLocked();
        return;
    }
    connectOutputsLocked();
    lost_.store(false, std::memory_order_release);
    if (hooks_.back) hooks_.back();
    followMidiSourceLocked();
}

// The hooks called from here run with mutex_ held, and it is not recursive: a hook must not call
// attachMidi, close or another method that takes it.
void JackSession::poll() {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // The acquire load pairs with the release store in onShutdown, so the reason's characters are
    // complete once the flag is seen.
    if (!lost_.load() && shutdownSeen_.load(std::memory_order_acquire)) {
        lost_.store(true, std::memory_order_release);
        const std::string reason =
            shutdownReason_[0] != '\0' ? std::string(shutdownReason_) : "the server shut down";
        abandonClientLocked();
        nextRetry_ = now + kJackRetryInterval;
        if (hooks_.lost) hooks_.lost(reason);
        return;
    }
    if (lost_.load()) {
        if (now < nextRetry_) return;
        // Set before the attempt and counted from the start of this poll: a try at 10.0 s allows
        // the next from 11.0 s, whether or not it fails.
        nextRetry_ = now + kJackRetryInterval;
        retryLocked();
        return;
    }
    followMidiSourceLocked();
}

void JackSession::close() {
    // The polling thread may be stuck in a call to a dying server while holding the lock.
    std::unique_lock<std::timed_mutex> lock(mutex_, std::chrono::milliseconds(kJackCloseBoundMillis));
    if (!lock.owns_lock()) return;
    if (client_ == nullptr) return;
    jack_client_t* client = client_;
    // Makes a second close, such as the destructor's after an explicit one, return at once.
    client_ = nullptr;
    // A client whose server is gone is not waited on at all.
    if (shutdownSeen_.load()) return;
    closeClientWithBound(client, std::chrono::milliseconds(kJackCloseBoundMillis));
}

int JackSession::process(jack_nframes_t frames, void* self) {
    auto* s = static_cast<JackSession*>(self);
    AudioDevice* device = s->config_.audio;
    // Read before this period is rendered, so an event's offset counts from the period's first
    // frame.
    const std::uint64_t periodStart =
        device != nullptr ? device->framesRendered.load(std::memory_order_relaxed) : 0;
    if (jack_port_t* midiPort = s->midiIn_.load(std::memory_order_acquire)) {
        void* buffer = jack_port_get_buffer(midiPort, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            // Skips events that are empty or longer than three bytes, such as system exclusive
            // messages, since the sink takes 1 to 3 bytes.
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0 || event.size > 3)
                continue;
            MidiEventTime time;
            time.timed = device != nullptr;
            time.periodStartFrame = periodStart;
            time.frameOffset = event.time;
            s->midiSink_(s->midiUser_, event.buffer, event.size, time);
        }
    }
    jack_port_t* leftPort = s->outLeft_.load(std::memory_order_acquire);
    jack_port_t* rightPort = s->outRight_.load(std::memory_order_acquire);
    // Comes after the MIDI loop, so a client without audio still delivers its events.
    if (device == nullptr || leftPort == nullptr || rightPort == nullptr) return 0;
    auto* left = static_cast<float*>(jack_port_get_buffer(leftPort, frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(rightPort, frames));
    // While the device does not render, the ports still need zeros: JACK does not clear output
    // buffers, and old contents would be heard.
    if (!device->deviceRenders.load(std::memory_order_acquire)) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return 0;
    }
    // A period of 1200 frames takes passes of 512, 512 and 176. Each renders interleaved pairs
    // into scratch_, which are then split at offset done.
    for (jack_nframes_t done = 0; done < frames;) {
        const std::uint32_t n = std::min<std::uint32_t>(frames - done, kJackScratchFrames);
        audioPeriodCallback(device, s->scratch_, nullptr, n);
        for (std::uint32_t i = 0; i < n; ++i) {
            left[done + i] = s->scratch_[2 * i];
            right[done + i] = s->scratch_[2 * i + 1];
        }
        done += n;
    }
    return 0;
}

int JackSession::onBufferSize(jack_nframes_t frames, void* self) {
    static_cast<JackSession*>(self)->bufferFrames_.store(frames, std::memory_order_relaxed);
    return 0;
}

int JackSession::onSampleRate(jack_nframes_t rate, void* self) {
    static_cast<JackSession*>(self)->rate_.store(double(rate), std::memory_order_relaxed);
    return 0;
}

int JackSession::onXrun(void* self) {
    auto* s = static_cast<JackSession*>(self);
    s->xruns_.fetch_add(1, std::memory_order_relaxed);
    if (s->config_.audio != nullptr)
        s->config_.audio->latePeriods.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// May run in a signal-handler-like context: copies the reason and raises the flag only.
void JackSession::onShutdown(jack_status_t, const char* reason, void* self) {
    auto* s = static_cast<JackSession*>(self);
    // The text is written only while the flag is down, so a repeated call cannot change it while
    // poll reads it.
    if (!s->shutdownSeen_.load(std::memory_order_relaxed)) {
        std::size_t n = 0;
        if (reason != nullptr)
            for (; n + 1 < sizeof s->shutdownReason_ && reason[n] != '\0'; ++n)
                s->shutdownReason_[n] = reason[n];
        s->shutdownReason_[n] = '\0';
    }
    s->shutdownSeen_.store(true, std::memory_order_release);
}

bool listJackMidiSources(std::vector<std::string>& names) {
    quietLibjack();
    jack_status_t status{};
    // Without the exact-name option JACK may alter the name, so two listings can run at once. The
    // client is never activated, as looking up ports does not need it.
    jack_client_t* client =
        jack_client_open("veldrun-sampler-list", JackNoStartServer, &status);
    if (client == nullptr) return false;
    names = midiSourcePorts(client);
    closeClientWithBound(client, std::chrono::milliseconds(kJackCloseBoundMillis));
    return true;
}

}  // namespace veldrun
