/*
 * Runs a private jackd as a child process and joins it with a client that sends timed MIDI and
 * records audio. The server must be up before the probe opens, because the environment set while
 * starting it decides which server the probe joins. arm() hands events and an empty buffer to the
 * process callback, which runs on JACK's own thread; the atomics armed_ and full_ pass that data
 * over and back. The captured samples are meant to be read once captureDone() returns true.
 */
#include "JackHarness.h"

#include <fcntl.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace veldrun {

using namespace std::chrono_literals;

namespace {

void quietJack(const char*) {}

}  // namespace

JackServer::~JackServer() { stop(); }

bool JackServer::start(int rate, int periodFrames, std::string& why) {
    const char* candidates[] = {"/usr/bin/jackd", "/usr/local/bin/jackd"};
    std::string jackd;
    // The loop does not stop at the first hit, so /usr/local/bin wins when both exist.
    for (const char* c : candidates)
        if (access(c, X_OK) == 0) jackd = c;
    if (jackd.empty()) {
        why = "jackd is not installed (Debian package jackd2; tools/deps.sh installs it)";
        return false;
    }
    // The process id keeps test processes running side by side on separate servers, and stays the
    // same across restarts, so clients can find the server again.
    const std::string name = "veldrun-test-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    // Keeps JACK clients in this process and its children from launching a server themselves,
    // which would hide the loss of this one.
    setenv("JACK_NO_START_SERVER", "1", 1);
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    std::vector<std::string> args = {jackd, "-n", name, "-d", "dummy",
                                     "-r", std::to_string(rate), "-p", std::to_string(periodFrames)};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change between here and execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 1);
        dup2(devNull, 2);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the parent, which then sees the child end in the wait loop below.
        _exit(127);
    }
    if (pid_ < 0) {
        why = "fork failed";
        return false;
    }
    for (int i = 0; i < 100; ++i) {
        jack_status_t status {};
        // Being able to open a client is the test of readiness; a running process alone may not
        // accept clients yet.
        jack_client_t* c = jack_client_open("veldrun-test-wait", JackNoStartServer, &status);
        if (c != nullptr) {
            jack_client_close(c);
            return true;
        }
        int exitStatus = 0;
        if (waitpid(pid_, &exitStatus, WNOHANG) == pid_) {
            // The child has been reaped, so its id may be reused by the system; forgetting it
            // keeps stop() from signalling a stranger.
            pid_ = -1;
            why = "jackd exited at start-up (status " + std::to_string(exitStatus) + ")";
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    why = "jackd did not accept clients within 5 s";
    stop();
    return false;
}

void JackServer::stop() {
    // The guard matters beyond saving work: kill with -1 would signal every process this user may
    // signal, and with 0 the whole process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    // After about 5 s without an exit, SIGKILL, which cannot be caught, lets the blocking wait
    // end.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void JackServer::crash() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

JackProbe::~JackProbe() { close(); }

bool JackProbe::open(std::string& why) {
    jack_status_t status {};
    // With JackUseExactName the open fails if the name is taken, instead of JACK choosing another,
    // so ports stay reachable under kName.
    client_ = jack_client_open(kName, jack_options_t(JackNoStartServer | JackUseExactName), &status);
    if (client_ == nullptr) {
        why = "the probe could not join the JACK server";
        return false;
    }
    midiOut_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    inLeft_ = jack_port_register(client_, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    inRight_ = jack_port_register(client_, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // JACK wants callbacks set while the client is inactive, so both come before jack_activate.
    jack_set_process_callback(client_, &JackProbe::process, this);
    jack_set_xrun_callback(client_, &JackProbe::xrun, this);
    if (midiOut_ == nullptr || inLeft_ == nullptr || inRight_ == nullptr || jack_activate(client_) != 0) {
        why = "the probe's ports could not be made";
        close();
        return false;
    }
    return true;
}

void JackProbe::close() {
    if (client_ != nullptr) jack_client_close(client_);
    client_ = nullptr;
}

// An estimate of the present frame, made for use outside the process callback; process() takes its
// cycle's start from jack_last_frame_time instead.
std::uint64_t JackProbe::frameNow() const { return jack_frame_time(client_); }

bool JackProbe::midiConnected() const { return jack_port_connected(midiOut_) > 0; }

namespace {

std::vector<std::string> takeNames(const char** names) {
    std::vector<std::string> out;
    if (names == nullptr) return out;
    for (const char** n = names; *n != nullptr; ++n) out.emplace_back(*n);
    // JACK allocates the array for the caller, and the names are copied before it is freed.
    jack_free(names);
    return out;
}

}  // namespace

std::vector<std::string> JackProbe::allPorts() const {
    return takeNames(jack_get_ports(client_, nullptr, nullptr, 0));
}

std::vector<std::string> JackProbe::connectionsOf(const std::string& port) const {
    jack_port_t* p = jack_port_by_name(client_, port.c_str());
    return p != nullptr ? takeNames(jack_port_get_all_connections(client_, p)) : std::vector<std::string>{};
}

bool JackProbe::connectFrom(const std::string& left, const std::string& right) {
    const auto linked = [this](const std::string& from, jack_port_t* to) {
        // An existing link counts as success, because jack_connect reports an error for one. A
        // caller can therefore poll until both sides are linked.
        return jack_port_connected_to(to, from.c_str()) ||
               jack_connect(client_, from.c_str(), jack_port_name(to)) == 0;
    };
    return linked(left, inLeft_) && linked(right, inRight_);
}

void JackProbe::arm(std::vector<TimedMidi> events, double seconds) {
    armed_.store(false);
    events_ = std::move(events);
    nextEvent_ = 0;
    left_.assign(std::size_t(seconds * jack_get_sample_rate(client_)), 0.0f);
    capturing_ = false;
    full_.store(false);
    // Set last, with release order, so that a callback that sees true also sees the new events and
    // the sized buffer.
    armed_.store(true, std::memory_order_release);
}

bool JackProbe::captureDone() const { return full_.load(std::memory_order_acquire); }

int JackProbe::xrun(void* self) {
    static_cast<JackProbe*>(self)->breaks_.fetch_add(1, std::memory_order_release);
    return 0;
}

int JackProbe::process(jack_nframes_t frames, void* self) {
    auto* p = static_cast<JackProbe*>(self);
    const std::uint64_t thisCycle = jack_last_frame_time(p->client_);
    // Zero means no earlier cycle to compare with. With 256-frame periods, a cycle at 1024 expects
    // the next at 1280; one at 1536 counts as a break.
    if (p->nextCycleStart_ != 0 && thisCycle != p->nextCycleStart_)
        p->breaks_.fetch_add(1, std::memory_order_release);
    p->nextCycleStart_ = thisCycle + frames;
    void* midi = jack_port_get_buffer(p->midiOut_, frames);
    // Done before the early return, since the port buffer must be cleared every cycle or stale
    // events could be sent.
    jack_midi_clear_buffer(midi);
    if (!p->armed_.load(std::memory_order_acquire) || p->full_.load(std::memory_order_relaxed))
        return 0;
    const std::uint64_t cycleStart = jack_last_frame_time(p->client_);
    while (p->nextEvent_ < p->events_.size() &&
           p->events_[p->nextEvent_].frame < cycleStart + frames) {
        const TimedMidi& e = p->events_[p->nextEvent_++];
        // For a cycle of 256 frames starting at 1024, an event at 1100 gets offset 76, one at 900
        // is late and goes out at 0, and one at 1280 waits for the next cycle.
        const jack_nframes_t offset = e.frame > cycleStart ? jack_nframes_t(e.frame - cycleStart) : 0;
        jack_midi_event_write(midi, offset, e.bytes.data(), 3);
    }
    // Each cycle lands at its own frame, so a cycle the server skipped leaves a gap of
    // silence instead of shifting everything after it.
    if (!p->capturing_) {
        p->captureStart_ = cycleStart;
        p->capturing_ = true;
    }
    const auto* in = static_cast<const float*>(jack_port_get_buffer(p->inLeft_, frames));
    const std::size_t at = std::size_t(cycleStart - p->captureStart_);
    // Cuts the last cycle to fit: with 22050 samples and at = 22016, 34 of 256 frames are copied
    // and the capture is then marked full.
    const std::size_t n = at < p->left_.size() ? std::min<std::size_t>(frames, p->left_.size() - at) : 0;
    std::memcpy(p->left_.data() + at, in, n * sizeof(float));
    if (at + frames >= p->left_.size()) p->full_.store(true, std::memory_order_release);
    return 0;
}

}  // namespace veldrun
