// Command-line client: sends command lines to a running engine's control socket, prints
// the replies of the query words, and tells each line the engine could not carry out.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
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
    "argument is sent as a command.\n"
    "\n"
    "The engine is asked to answer every line (REPLIES|1): each line it could not carry out\n"
    "as asked (an unknown word, a missing field, a number that does not read, a voice or\n"
    "file it cannot find) is printed on standard error with the engine's reason.",
    "Exit status: 0 when every line was carried out; 1 when a line failed, the engine is\n"
    "not there, the socket belongs to another user, or the engine refused the connection;\n"
    "2 for an unknown option or a missing value."};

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

// With replies on, the engine answers every line in order: "OK", "ERR|why", or a query's
// reply ending in "END". This matches answers to the lines sent: query replies go to
// standard output, each failure to standard error with the line it answers.
class AnswerReader {
public:
    void expect(const std::string& line) { pending_.push_back(line); }
    void take(const char* data, std::size_t count) {
        buffer_.append(data, count);
        for (std::size_t end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
            const std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            handle(line);
        }
    }
    int failures() const { return failures_; }
    std::size_t unanswered() const { return pending_.size(); }
    // The engine had no connection free: its first and only words were "ERR|busy".
    bool busy() const { return busy_; }

private:
    static bool isQuery(const std::string& line) {
        const std::string word = line.substr(0, line.find('|'));
        return word == "LIST_VOICES" || word == "LIST_PRESETS" || word == "STATUS";
    }
    void handle(const std::string& line) {
        if (!answeredAny_ && line == "ERR|busy") {
            busy_ = true;
            pending_.clear();
            return;
        }
        answeredAny_ = true;
        if (!inQuery_ && !pending_.empty()) {
            if (line.rfind("ERR|", 0) == 0) {
                std::fprintf(stderr, "veldrun-send: \"%s\": %s\n",
                             pending_.front().substr(0, kQuotedLineBytes).c_str(), line.c_str() + 4);
                ++failures_;
                pending_.pop_front();
                return;
            }
            if (line == "OK" && !isQuery(pending_.front())) {
                pending_.pop_front();
                return;
            }
            inQuery_ = true;
        }
        std::printf("%s\n", line.c_str());
        if (inQuery_ && line == "END") {
            inQuery_ = false;
            if (!pending_.empty()) pending_.pop_front();
        }
    }

    static constexpr std::size_t kQuotedLineBytes = 80;
    std::deque<std::string> pending_;  // lines sent and not answered yet, oldest first
    std::string buffer_;               // an answer's first bytes, before its line feed
    bool inQuery_ = false;             // inside a query's reply
    bool answeredAny_ = false;
    bool busy_ = false;
    int failures_ = 0;
};

// Reads what the engine has sent so far without waiting, so that its answers never pile up
// on its side while many lines go out.
void takeAvailable(int fd, AnswerReader& answers) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        answers.take(buffer, std::size_t(got));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath = veldrun::kDefaultSocketPath;
    std::vector<std::string> commands;
    bool noReplies = false;
    const std::vector<OptionSpec> table = {
        textOption("socket", "PATH", std::string("control socket (default ") + kDefaultSocketPath + ")",
                   socketPath),
        flagOption("no-replies",
                   "do not ask the engine to answer each line: failures go unnoticed and the\n"
                   "exit status says only whether the lines were sent",
                   noReplies),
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
    AnswerReader answers;
    const auto sendFailed = [&]() {
        if (answers.busy()) return fail(busy);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return fail("the engine at " + socketPath + " did not take the lines within " +
                        std::to_string(kEngineCloseWaitSeconds) + " s");
        char said[16] = {};
        if (recv(fd, said, sizeof(said) - 1, MSG_DONTWAIT) > 0 &&
            std::string(said).rfind("ERR|busy\n", 0) == 0)
            return fail(busy);
        return fail("the engine at " + socketPath + " refused the connection");
    };
    const auto sendLine = [&](const std::string& line) {
        if (noReplies) return sendAll(fd, line + "\n", kEngineCloseWaitSeconds);
        // Blank lines get no answer of their own: they are not sent.
        if (line.find_first_not_of(" \t\r") == std::string::npos) return true;
        answers.expect(line);
        const bool sent = sendAll(fd, line + "\n", kEngineCloseWaitSeconds);
        if (sent) takeAvailable(fd, answers);
        return sent;
    };
    if (!noReplies && !sendLine("REPLIES|1")) return sendFailed();
    if (commands.empty()) {
        std::string line;
        while (std::getline(std::cin, line))
            if (!sendLine(line)) return sendFailed();
    } else {
        for (const std::string& command : commands)
            if (!sendLine(command)) return sendFailed();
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
        if (noReplies)
            replies.append(reply, std::size_t(got));
        else
            answers.take(reply, std::size_t(got));
    }
    const int readError = errno;
    close(fd);
    // A busy engine closes without reading what was sent, so the "ERR|busy" it wrote can be
    // followed by a reset: the answer decides, not the reset.
    if (replies.rfind("ERR|busy\n", 0) == 0 || answers.busy()) return fail(busy);
    std::fwrite(replies.data(), 1, replies.size(), stdout);
    std::fflush(stdout);
    if (got < 0 && (readError == EAGAIN || readError == EWOULDBLOCK))
        return fail("the engine at " + socketPath + " did not answer within " +
                    std::to_string(kEngineCloseWaitSeconds) + " s");
    if (got < 0 && (readError == ECONNRESET || readError == EPIPE))
        return fail("the engine at " + socketPath + " refused the connection");
    if (answers.unanswered() > 0)
        return fail("the engine did not answer " + std::to_string(answers.unanswered()) +
                    " of the lines (the connection ended first)");
    return answers.failures() > 0 ? 1 : 0;
}
