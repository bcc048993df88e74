// Command-line client: sends command lines to a running engine's control socket. The
// engine answers nothing, so success means only that the engine took the lines.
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

#include "render/Capacities.h"

namespace {

constexpr int kEngineCloseWaitSeconds = 5;

void printHelp() {
    std::printf(
        "usage: veldrun-send [--socket PATH] [COMMAND ...]\n"
        "\n"
        "Sends each COMMAND as one line to the engine's control socket, or, with no\n"
        "COMMAND, standard input line by line. The engine sends nothing back.\n"
        "\n"
        "  --socket PATH  control socket (default %s)\n"
        "  --help, --version\n",
        veldrun::kDefaultSocketPath);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "veldrun-send: %s\n", message.c_str());
    return 1;
}

bool sendAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t sent = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += std::size_t(sent);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath = veldrun::kDefaultSocketPath;
    std::vector<std::string> commands;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsDone && arg == "--socket" && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (!optionsDone && arg == "--help") {
            printHelp();
            return 0;
        } else if (!optionsDone && arg == "--version") {
            std::printf("veldrun-send %s\n", VELDRUN_VERSION);
            return 0;
        } else if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else {
            optionsDone = true;
            commands.push_back(arg);
        }
    }

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path))
        return fail("socket path is empty or too long: " + socketPath);
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("cannot create a socket: ") + std::strerror(errno));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return fail("not allowed to connect to " + socketPath + " (the engine's socket is "
                        "owner-only)");
        return fail("no engine is listening on " + socketPath + " (" + std::strerror(error) + ")");
    }

    const std::string refused = "the engine at " + socketPath + " refused the connection";
    if (commands.empty()) {
        std::string line;
        while (std::getline(std::cin, line))
            if (!sendAll(fd, line + "\n")) return fail(refused);
    } else {
        for (const std::string& command : commands)
            if (!sendAll(fd, command + "\n")) return fail(refused);
    }

    // The engine closes its end once it has read everything; one that closes without
    // reading (a peer it does not accept) leaves a reset instead.
    shutdown(fd, SHUT_WR);
    timeval wait {};
    wait.tv_sec = kEngineCloseWaitSeconds;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    char byte = 0;
    ssize_t got = 0;
    do {
        got = read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got < 0 && (errno == ECONNRESET || errno == EPIPE)) return fail(refused);
    return 0;
}
