#include "engine/ControlSocketServer.h"
#include "engine/ControlSocketLimits.h"
#include "engine/LineArrival.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace veldrun {

// One served connection: its thread, and what the accept loop may see of it.
struct ServedConnection {
    ConnectionActivity activity;
    std::thread thread;  // started and joined by the accept loop's thread only
    bool finished = false;  // under ConnectionSlots::mutex: serveConnection has returned
};

struct ConnectionSlots {
    std::mutex mutex;
    std::condition_variable finished;  // a connection's thread is about to return
    std::vector<std::shared_ptr<ServedConnection>> open;  // until joined
};

ConnectionActivity::ConnectionActivity() : wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ConnectionActivity::~ConnectionActivity() {
    if (wakeFd >= 0) close(wakeFd);
}

void ConnectionActivity::tellToEnd() {
    toldToEnd.store(true);
    const uint64_t one = 1;
    if (wakeFd >= 0) (void)!write(wakeFd, &one, sizeof(one));
}

namespace {

using Clock = std::chrono::steady_clock;

bool fail(std::string* whyNot, const std::string& message) {
    if (whyNot != nullptr) *whyNot = message;
    return false;
}

std::string errnoText() { return std::strerror(errno); }

// What a connect to the socket file at address says: 0 when something accepts (or its
// backlog is full, which also means it listens), else the errno.
int probeConnect(const sockaddr_un& address) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
        errno != EAGAIN && errno != EINPROGRESS)
        error = errno;
    close(fd);
    return error;
}

// Whether the path is free for our bind (nothing there, or a dead socket file, which is
// removed when removeDead is set); otherwise false with whyNot saying why.
bool checkPath(const sockaddr_un& address, const std::string& path, bool removeDead,
               std::string* whyNot) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        return fail(whyNot, "cannot check " + path + ": " + errnoText());
    }
    if (!S_ISSOCK(st.st_mode))
        return fail(whyNot, path + " exists and is not a socket; it is left as it is");
    const int error = probeConnect(address);
    if (error == 0) return fail(whyNot, "another engine is listening on " + path);
    if (error == ENOENT) return true;  // removed since the check
    if (error != ECONNREFUSED)
        return fail(whyNot, "cannot tell whether the socket " + path + " is in use (" +
                                std::strerror(error) + "); it is left as it is");
    if (removeDead && unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(whyNot, "cannot remove the stale socket " + path + ": " + errnoText());
    return true;
}

bool peerIsOurUser(int fd) {
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == geteuid();
}

Clock::rep ticksNow() { return Clock::now().time_since_epoch().count(); }

// A line of nothing but spaces, tabs and carriage returns: no command, and no activity.
bool isBlank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// Sends as much of pending as the socket takes now and drops what went; false when the
// connection has failed.
bool sendWithoutBlocking(int fd, std::string& pending) {
    std::size_t done = 0;
    while (done < pending.size()) {
        const ssize_t sent =
            send(fd, pending.data() + done, pending.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (sent <= 0) return false;
        done += std::size_t(sent);
    }
    pending.erase(0, done);
    return true;
}

// Bytes received on fd and not read yet; 0 also when the socket cannot say.
int bytesUnread(int fd) {
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

// Gives the replies still unsent up to kReplyFlushMs to go out.
void flushBeforeClose(int fd, std::string& pending) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(veldrun::kReplyFlushMs);
    while (!pending.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        pollfd waitFor {fd, POLLOUT, 0};
        const int ready = poll(&waitFor, 1, int(left.count()));
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0 && !sendWithoutBlocking(fd, pending)) return;
    }
}

}  // namespace

namespace {

bool addressOf(const std::string& path, sockaddr_un& address, std::string* whyNot) {
    address = sockaddr_un {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return fail(whyNot, "socket path is empty or longer than " +
                                std::to_string(sizeof(address.sun_path) - 1) + " bytes: " + path);
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

}  // namespace

std::string controlSocketPathProblem(const std::string& path) {
    sockaddr_un address {};
    std::string whyNot;
    if (addressOf(path, address, &whyNot)) checkPath(address, path, false, &whyNot);
    return whyNot;
}

bool openControlSocket(ControlSocketServer& server, const std::string& path, std::string* whyNot) {
    sockaddr_un address {};
    if (!addressOf(path, address, whyNot)) return false;
    if (!checkPath(address, path, true, whyNot)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(whyNot, "cannot create a socket: " + errnoText());
    // The socket file is created with the umask applied: 0177 makes it 0600 from the start.
    const mode_t savedMask = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    umask(savedMask);
    if (bound != 0) {
        const std::string why = errno == EADDRINUSE ? "another engine is listening on " + path
                                                    : "cannot bind " + path + ": " + errnoText();
        close(fd);
        return fail(whyNot, why);
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || listen(fd, veldrun::kSocketBacklog) != 0) {
        const std::string why = "cannot listen on " + path + ": " + errnoText();
        close(fd);
        unlink(path.c_str());
        return fail(whyNot, why);
    }
    server.listenFd = fd;
    server.path = path;
    server.boundDevice = st.st_dev;
    server.boundInode = st.st_ino;
    server.stopping.store(false);
    server.slots = std::make_shared<ConnectionSlots>();
    return true;
}

void serveConnection(int fd, const CommandHandler& handler, const ConnectionLimits& limits,
                     ConnectionActivity* activity) {
    const auto toldToEnd = [activity] { return activity != nullptr && activity->toldToEnd.load(); };
    Clock::time_point lastActivity = Clock::now();
    const auto noteActivity = [&](Clock::time_point when) {
        lastActivity = when;
        if (activity != nullptr) activity->lastActivity.store(when.time_since_epoch().count());
    };
    noteActivity(lastActivity);
    std::string unsent;         // replies the client has not taken yet
    bool repliesLost = false;   // sending failed (the client shut its side): lines still run
    bool overflowed = false;    // the client left too many replies unread: closed
    // When the lines came: each is judged by the first byte of the read that completes it,
    // which is no later than its line feed.
    LineArrival arrivals(lastActivity);
    std::uint64_t consumed = 0;                // bytes read so far
    Clock::time_point arrived = lastActivity;  // the earliest the lines being cut can have come
    const auto queueReply = [&](const std::string& reply) {
        if (reply.empty() || repliesLost) return;
        try {
            unsent += reply;
        } catch (...) {
            overflowed = true;
            return;
        }
        if (!sendWithoutBlocking(fd, unsent)) {
            repliesLost = true;
            std::string().swap(unsent);
        } else if (unsent.size() > limits.maxReplyBacklogBytes) {
            overflowed = true;
        }
    };
    // A failing command (out of memory included) is that command's end, not the process's.
    const auto callHandler = [&](const std::string& line, LineTiming timing) {
        try {
            return handler(line, timing);
        } catch (...) {
            return std::string();
        }
    };
    const LineHandler onLine = [&](const std::string& line) {
        if (overflowed || toldToEnd() || isBlank(line)) return;
        // Lines that may have waited behind slow ones are not run late, only answered.
        if (Clock::now() - arrived > limits.maxLineWait) {
            queueReply(callHandler(line, LineTiming::TooLate));
            return;
        }
        noteActivity(Clock::now());
        if (activity != nullptr) activity->runningCommand.store(true);
        const std::string reply = callHandler(line, LineTiming::OnTime);
        if (activity != nullptr) activity->runningCommand.store(false);
        noteActivity(Clock::now());
        queueReply(reply);
    };
    LineAssembler assembler;
    std::vector<char> buffer(veldrun::kSocketReadBytes);
    Clock::time_point lineStarted = lastActivity;  // meaningful while a line is unfinished
    const int wakeFd = activity != nullptr ? activity->wakeFd : -1;
    while (!overflowed && !toldToEnd()) {
        Clock::time_point deadline = lastActivity + limits.idleTimeout;
        if (assembler.holdsUnfinishedLine())
            deadline = std::min(deadline, lineStarted + limits.unfinishedLineTimeout);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        const int unread = bytesUnread(fd);
        arrivals.note(Clock::now(), consumed + std::uint64_t(unread));
        pollfd waitFor[2] = {{fd, short(POLLIN | (unsent.empty() ? 0 : POLLOUT)), 0},
                             {wakeFd, POLLIN, 0}};
        const int ready =
            poll(waitFor, wakeFd >= 0 ? 2 : 1, int(std::min<long long>(left.count(), 1 << 30)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;  // the deadline is checked again above
        if (toldToEnd()) break;
        // With nothing unread, the poll slept until bytes came: its wake-up is when they came.
        if (unread == 0 && (waitFor[0].revents & POLLIN) != 0)
            arrivals.note(Clock::now(), consumed);
        if ((waitFor[0].revents & POLLOUT) != 0) {
            if (!sendWithoutBlocking(fd, unsent)) {
                repliesLost = true;
                std::string().swap(unsent);
            }
            noteActivity(Clock::now());
        }
        if ((waitFor[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) {
            // The client is done sending: its last replies still go out.
            flushBeforeClose(fd, unsent);
            break;
        }
        if (got < 0) break;
        const Clock::time_point readAt = Clock::now();
        arrived = arrivals.earliest(consumed);
        consumed += std::uint64_t(got);
        arrivals.note(readAt, consumed + std::uint64_t(bytesUnread(fd)));
        const bool wasUnfinished = assembler.holdsUnfinishedLine();
        const bool endsALine = std::memchr(buffer.data(), '\n', std::size_t(got)) != nullptr;
        try {
            assembler.feed(buffer.data(), std::size_t(got), onLine);
        } catch (...) {
            assembler.dropCurrentLine();  // no memory for the pending text
        }
        // The unfinished line began in this read unless it was already pending before it.
        if (!wasUnfinished || endsALine) lineStarted = readAt;
    }
    close(fd);
}

namespace {

// Joins the threads whose connections have finished and forgets them.
void joinFinished(ConnectionSlots& slots) {
    std::vector<std::shared_ptr<ServedConnection>> done;
    {
        std::lock_guard<std::mutex> lock(slots.mutex);
        auto firstDone = std::stable_partition(
            slots.open.begin(), slots.open.end(),
            [](const std::shared_ptr<ServedConnection>& c) { return !c->finished; });
        done.assign(firstDone, slots.open.end());
        slots.open.erase(firstDone, slots.open.end());
    }
    for (const auto& c : done)
        if (c->thread.joinable()) c->thread.join();
}

// Under slots.mutex, at the cap: the connection to end for a newcomer, or null when every
// one is running a command or did something within evictableIdle.
ServedConnection* idleLongest(ConnectionSlots& slots, const ConnectionLimits& limits) {
    const Clock::rep idleBefore =
        (Clock::now() - std::chrono::duration_cast<Clock::duration>(limits.evictableIdle))
            .time_since_epoch()
            .count();
    ServedConnection* chosen = nullptr;
    for (const auto& c : slots.open) {
        const ConnectionActivity& a = c->activity;
        if (c->finished || a.toldToEnd.load() || a.runningCommand.load()) continue;
        const Clock::rep last = a.lastActivity.load();
        if (last > idleBefore) continue;
        if (chosen == nullptr || last < chosen->activity.lastActivity.load()) chosen = c.get();
    }
    return chosen;
}

// The newcomer's answer when every place is taken by a connection in use.
void refuseBusy(int fd) {
    static constexpr char kBusy[] = "ERR|busy\n";
    (void)!send(fd, kBusy, sizeof(kBusy) - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    close(fd);
}

// Tells every connection to end and joins their threads within limits.stopBound; returns
// how many are still running then (each inside a command that has not returned).
int endConnections(ConnectionSlots& slots, const ConnectionLimits& limits) {
    std::unique_lock<std::mutex> lock(slots.mutex);
    for (const auto& c : slots.open) c->activity.tellToEnd();
    slots.finished.wait_for(lock, limits.stopBound, [&] {
        return std::all_of(slots.open.begin(), slots.open.end(),
                           [](const std::shared_ptr<ServedConnection>& c) { return c->finished; });
    });
    lock.unlock();
    joinFinished(slots);
    lock.lock();
    // What is left cannot be joined in time: it is let go, and the process's exit ends it.
    for (const auto& c : slots.open)
        if (c->thread.joinable()) c->thread.detach();
    return int(slots.open.size());
}

}  // namespace

int runAcceptLoop(ControlSocketServer& server, const CommandHandler& handler) {
    const std::shared_ptr<ConnectionSlots> slots = server.slots;
    const ConnectionLimits limits = server.limits;
    while (!server.stopping.load()) {
        const int fd = accept4(server.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (server.stopping.load()) break;
            // Out of descriptors or memory would fail again at once: pause briefly.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!peerIsOurUser(fd)) {
            close(fd);
            continue;
        }
        joinFinished(*slots);
        std::shared_ptr<ServedConnection> connection;
        try {
            connection = std::make_shared<ServedConnection>();
        } catch (...) {
            close(fd);
            continue;
        }
        connection->activity.lastActivity.store(ticksNow());
        {
            std::lock_guard<std::mutex> lock(slots->mutex);
            int serving = 0;  // connections not yet told to end
            for (const auto& c : slots->open) serving += !c->activity.toldToEnd.load();
            // Ended connections leave within a poll's wake-up; twice the cap bounds the
            // threads should some be slow to go.
            if (serving >= limits.maxConnections) {
                ServedConnection* idle = idleLongest(*slots, limits);
                if (idle == nullptr || slots->open.size() >= 2 * std::size_t(limits.maxConnections)) {
                    refuseBusy(fd);
                    continue;
                }
                idle->activity.tellToEnd();
            }
            try {
                slots->open.push_back(connection);
            } catch (...) {
                close(fd);
                continue;
            }
        }
        try {
            connection->thread = std::thread([fd, handler, limits, slots, connection] {
                serveConnection(fd, handler, limits, &connection->activity);
                std::lock_guard<std::mutex> lock(slots->mutex);
                connection->finished = true;
                slots->finished.notify_all();
            });
        } catch (...) {
            // No thread (or no memory for the handler's copy): the client is not served.
            close(fd);
            std::lock_guard<std::mutex> lock(slots->mutex);
            connection->finished = true;
        }
    }
    return endConnections(*slots, limits);
}

void stopControlSocket(ControlSocketServer& server) {
    std::lock_guard<std::mutex> closing(server.closing);
    server.stopping.store(true);
    // Wakes a blocked accept, which then fails and sees the flag.
    if (server.listenFd >= 0) shutdown(server.listenFd, SHUT_RDWR);
}

void closeControlSocket(ControlSocketServer& server) {
    std::lock_guard<std::mutex> closing(server.closing);
    if (server.listenFd >= 0) close(server.listenFd);
    server.listenFd = -1;
    struct stat st {};
    // Another engine may have taken the path since (after we were judged dead): leave its file.
    if (!server.path.empty() && lstat(server.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_dev == server.boundDevice && st.st_ino == server.boundInode)
        unlink(server.path.c_str());
    server.path.clear();
}

}  // namespace veldrun
