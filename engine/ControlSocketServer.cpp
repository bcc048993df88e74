#include "engine/ControlSocketServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "render/Capacities.h"

bool openControlSocket(ControlSocketServer& server, const std::string& path) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.data(), path.size());

    unlink(path.c_str());  // a file left by an earlier run must not block the bind
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The socket file is created with the umask applied: 0177 makes it 0600 from the start.
    const mode_t savedMask = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    umask(savedMask);
    if (bound != 0 || listen(fd, veldrun::kSocketBacklog) != 0) {
        close(fd);
        if (bound == 0) unlink(path.c_str());
        return false;
    }
    server.listenFd = fd;
    server.path = path;
    server.stopping.store(false);
    return true;
}

namespace {

bool peerIsOurUser(int fd) {
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == geteuid();
}

}  // namespace

void serveConnection(int fd, const LineHandler& handler) {
    LineAssembler assembler;
    std::vector<char> buffer(veldrun::kSocketReadBytes);
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // peer closed, or an error: both end the connection
        assembler.feed(buffer.data(), std::size_t(got), handler);
    }
    close(fd);
}

void runAcceptLoop(ControlSocketServer& server, const LineHandler& handler) {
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
        try {
            std::thread(serveConnection, fd, handler).detach();
        } catch (const std::system_error&) {
            close(fd);
        }
    }
}

void stopControlSocket(ControlSocketServer& server) {
    server.stopping.store(true);
    // Wakes a blocked accept, which then fails and sees the flag.
    if (server.listenFd >= 0) shutdown(server.listenFd, SHUT_RDWR);
}

void closeControlSocket(ControlSocketServer& server) {
    if (server.listenFd >= 0) close(server.listenFd);
    server.listenFd = -1;
    if (!server.path.empty()) unlink(server.path.c_str());
    server.path.clear();
}
