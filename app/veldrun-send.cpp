// Command-line client: sends command lines to a running engine's control socket and prints
// what the engine answers (only the query words answer). For the other words success means
// only that the engine took the lines.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/Limits.h"
#include "base/ProgramHelp.h"
#include "engine/ControlSocketLimits.h"

using namespace veldrun;

namespace {

constexpr int kEngineCloseWaitSeconds = 5;

const ProgramHelp kHelp{
    "veldrun-send",
    "send command lines to a running engine",
    "[COMMAND ...]",
    "Sends each COMMAND as one line to the engine's control socket, or, with no COMMAND,\n"
    "standard input line by line, and prints the engine's replies to the query words\n"
    "(LIST_VOICES, LIST_PRESETS, STATUS; each reply ends with END).\n"
    "\n"
    "An argument that starts with '-' is an option, never a command; after \"--\" every\n"
    "argument is sent as a command.",
    "Exit status: 0 when every line was sent; 1 when the engine is not there, the socket\n"
    "belongs to another user, or the engine refused the connection; 2 for an unknown\n"
    "option or a missing value."};

int fail(const std::string& message) {
    std::fprintf(stderr, "veldrun-send: %s\n", message.c_str());
    return 1;
}

// Sends all of text; false with errno set when the connection fails, or (EAGAIN) when the
// engine takes none of it for stallSeconds.
bool sendAll(int fd, const std::string& text, int stallSeconds) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t sent =
            send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable{fd, POLLOUT, 0};
            const int ready = poll(&writable, 1, stallSeconds * 1000);
            if (ready == 0) errno = EAGAIN;
            if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
            continue;
        }
        if (sent <= 0) return false;
        done += std::size_t(sent);
    }
    return true;
}

// Connects the non-blocking fd, retrying while the server's backlog is full, for at most
// timeoutMs. 0 on success, else the errno (EAGAIN when the time ran out).
int connectWithin(int fd, const sockaddr_un& address, int timeoutMs) {
    constexpr int kRetryMs = 20;
    for (int waited = 0;; waited += kRetryMs) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return errno;
        if (waited >= timeoutMs) return EAGAIN;
        usleep(kRetryMs * 1000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath = veldrun::kDefaultSocketPath;
    std::vector<std::string> commands;
    const std::vector<OptionSpec> table = {
        textOption("socket", "PATH", std::string("control socket (default ") + kDefaultSocketPath + ")",
                   socketPath),
    };
    if (const int status = readProgramCommandLine(kHelp, table, argc, argv, &commands); status >= 0)
        return status;

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path))
        return fail("socket path is empty or too long: " + socketPath);
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(std::string("cannot create a socket: ") + std::strerror(errno));
    const int error = connectWithin(fd, address, veldrun::kClientConnectTimeoutMs);
    if (error == EAGAIN)
        return fail("the engine at " + socketPath + " did not take the connection within " +
                    std::to_string(veldrun::kClientConnectTimeoutMs / 1000) + " s");
    if (error == EACCES || error == EPERM)
        return fail("not allowed to connect to " + socketPath + " (the engine's socket is "
                    "owner-only)");
    if (error != 0)
        return fail("no engine is listening on " + socketPath + " (" + std::strerror(error) + ")");
    // In a shared folder such as /tmp another user could listen at the path first and read
    // everything sent: talk only to a server running as ourselves.
    ucred server {};
    socklen_t length = sizeof(server);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &length) != 0)
        return fail("cannot tell who serves " + socketPath + ": " + std::strerror(errno));
    if (server.uid != geteuid())
        return fail("the server at " + socketPath + " belongs to uid " + std::to_string(server.uid) +
                    ", not to you (uid " + std::to_string(geteuid()) + "); nothing was sent");
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The engine may stall taking the lines, or answering, this long at most.
    timeval wait {};
    wait.tv_sec = kEngineCloseWaitSeconds;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));

    // An engine with every connection in use answers "ERR|busy" and closes at once.
    const std::string busy = "the engine at " + socketPath +
                             " is busy (every connection is in use); nothing was run";
    const auto sendFailed = [&]() {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return fail("the engine at " + socketPath + " did not take the lines within " +
                        std::to_string(kEngineCloseWaitSeconds) + " s");
        char said[16] = {};
        if (recv(fd, said, sizeof(said) - 1, MSG_DONTWAIT) > 0 &&
            std::string(said).rfind("ERR|busy\n", 0) == 0)
            return fail(busy);
        return fail("the engine at " + socketPath + " refused the connection");
    };
    if (commands.empty()) {
        std::string line;
        while (std::getline(std::cin, line))
            if (!sendAll(fd, line + "\n", kEngineCloseWaitSeconds)) return sendFailed();
    } else {
        for (const std::string& command : commands)
            if (!sendAll(fd, command + "\n", kEngineCloseWaitSeconds)) return sendFailed();
    }

    // The engine sends its replies, then closes its end once it has read everything; one
    // that closes without reading (a peer it does not accept) leaves a reset instead.
    shutdown(fd, SHUT_WR);
    std::string replies;
    char reply[4096];
    ssize_t got = 0;
    for (;;) {
        got = read(fd, reply, sizeof(reply));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        replies.append(reply, std::size_t(got));
    }
    const int readError = errno;
    close(fd);
    if (replies.rfind("ERR|busy\n", 0) == 0) return fail(busy);
    std::fwrite(replies.data(), 1, replies.size(), stdout);
    std::fflush(stdout);
    if (got < 0 && (readError == EAGAIN || readError == EWOULDBLOCK))
        return fail("the engine at " + socketPath + " did not answer within " +
                    std::to_string(kEngineCloseWaitSeconds) + " s");
    if (got < 0 && (readError == ECONNRESET || readError == EPIPE))
        return fail("the engine at " + socketPath + " refused the connection");
    return 0;
}
