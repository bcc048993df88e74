#include "engine/ControlSocketServer.h"
#include "engine/ControlSocketLimits.h"

#include <fcntl.h>
#include <poll.h>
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

struct ConnectionSlots {
    std::mutex mutex;
    std::condition_variable freed;
    int inUse = 0;
};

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

void releaseSlot(ConnectionSlots& slots) {
    std::lock_guard<std::mutex> lock(slots.mutex);
    --slots.inUse;
    slots.freed.notify_all();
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

void serveConnection(int fd, const CommandHandler& handler, const ConnectionLimits& limits) {
    std::string unsent;         // replies the client has not taken yet
    bool repliesLost = false;   // sending failed (the client shut its side): lines still run
    bool overflowed = false;    // the client left too many replies unread: closed
    // A failing command (out of memory included) is that command's end, not the process's.
    const LineHandler onLine = [&](const std::string& line) {
        if (overflowed) return;
        std::string reply;
        try {
            reply = handler(line);
        } catch (...) {
        }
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
    LineAssembler assembler;
    std::vector<char> buffer(veldrun::kSocketReadBytes);
    Clock::time_point lastActivity = Clock::now();
    Clock::time_point lineStarted = lastActivity;  // meaningful while a line is unfinished
    while (!overflowed) {
        Clock::time_point deadline = lastActivity + limits.idleTimeout;
        if (assembler.holdsUnfinishedLine())
            deadline = std::min(deadline, lineStarted + limits.unfinishedLineTimeout);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd waitFor {fd, short(POLLIN | (unsent.empty() ? 0 : POLLOUT)), 0};
        const int ready = poll(&waitFor, 1, int(std::min<long long>(left.count(), 1 << 30)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;  // the deadline is checked again above
        if ((waitFor.revents & POLLOUT) != 0) {
            if (!sendWithoutBlocking(fd, unsent)) {
                repliesLost = true;
                std::string().swap(unsent);
            }
            lastActivity = Clock::now();
        }
        if ((waitFor.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) {
            // The client is done sending: its last replies still go out.
            flushBeforeClose(fd, unsent);
            break;
        }
        if (got < 0) break;
        const bool wasUnfinished = assembler.holdsUnfinishedLine();
        const bool endsALine = std::memchr(buffer.data(), '\n', std::size_t(got)) != nullptr;
        const Clock::time_point arrived = Clock::now();
        try {
            assembler.feed(buffer.data(), std::size_t(got), onLine);
        } catch (...) {
            assembler.dropCurrentLine();  // no memory for the pending text
        }
        // The unfinished line began in this read unless it was already pending before it.
        if (!wasUnfinished || endsALine) lineStarted = arrived;
        lastActivity = Clock::now();
    }
    close(fd);
}

void runAcceptLoop(ControlSocketServer& server, const CommandHandler& handler) {
    const std::shared_ptr<ConnectionSlots> slots = server.slots;
    const ConnectionLimits limits = server.limits;
    while (!server.stopping.load()) {
        {
            // Beyond the cap, clients stay in the listen backlog until a connection ends.
            std::unique_lock<std::mutex> lock(slots->mutex);
            slots->freed.wait(lock, [&] {
                return slots->inUse < limits.maxConnections || server.stopping.load();
            });
        }
        if (server.stopping.load()) break;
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
        {
            std::lock_guard<std::mutex> lock(slots->mutex);
            ++slots->inUse;
        }
        try {
            std::thread([fd, handler, limits, slots] {
                serveConnection(fd, handler, limits);
                releaseSlot(*slots);
            }).detach();
        } catch (...) {
            // No thread (or no memory for the handler's copy): the client is not served.
            close(fd);
            releaseSlot(*slots);
        }
    }
}

void stopControlSocket(ControlSocketServer& server) {
    std::lock_guard<std::mutex> closing(server.closing);
    server.stopping.store(true);
    if (server.slots) {
        std::lock_guard<std::mutex> lock(server.slots->mutex);
        server.slots->freed.notify_all();
    }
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
