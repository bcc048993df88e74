#pragma once
// The control socket: a Unix-domain stream socket whose connections each get a thread that
// cuts the incoming bytes into lines and hands them to a command handler. What the handler
// returns (a query's reply) is written back on that connection by the same thread, without
// blocking it: a client that does not read its replies is closed once kMaxReplyBacklogBytes
// of them wait unsent.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/LineAssembler.h"
#include "base/Limits.h"
#include "engine/ControlSocketLimits.h"

namespace veldrun {

// How many connections are served at once and how long one may sit idle (defaults from
// ControlSocketLimits.h; tests shorten the times).
struct ConnectionLimits {
    int maxConnections = veldrun::kMaxControlConnections;
    std::chrono::milliseconds idleTimeout{veldrun::kConnectionIdleMs};
    std::chrono::milliseconds unfinishedLineTimeout{veldrun::kUnfinishedLineMs};
    std::size_t maxReplyBacklogBytes = veldrun::kMaxReplyBacklogBytes;
    std::chrono::milliseconds evictableIdle{veldrun::kEvictableIdleMs};
    std::chrono::milliseconds maxLineWait{veldrun::kMaxLineWaitMs};
    std::chrono::milliseconds stopBound{veldrun::kConnectionStopMs};
};

// What the accept loop and a connection's thread share: when the connection last did
// something, whether it runs a command now, and the word to end (an eventfd the thread
// polls beside its socket, so the accept loop never touches the socket itself, whose
// number may be reused once its thread closes it).
struct ConnectionActivity {
    ConnectionActivity();  // wakeFd is -1 when no eventfd could be had
    ~ConnectionActivity();
    ConnectionActivity(const ConnectionActivity&) = delete;
    ConnectionActivity& operator=(const ConnectionActivity&) = delete;

    // Any thread: the connection ends before its next line, or now when it waits.
    void tellToEnd();

    std::atomic<std::chrono::steady_clock::rep> lastActivity{0};  // steady_clock ticks
    std::atomic<bool> runningCommand{false};
    std::atomic<bool> toldToEnd{false};
    int wakeFd = -1;
};

// Whether a line is to be run, or waited too long to be (see serveConnection). A late line
// is still handed over, not to be run but so that it can be answered: a client that counts
// one answer per line stays in step.
enum class LineTiming { OnTime, TooLate };

// Handles one command line; returns the text to send back, empty for none. Each connection
// runs its own copy, so state the handler keeps (whether answers are on) is the connection's.
using CommandHandler = std::function<std::string(const std::string& line, LineTiming timing)>;

struct ConnectionSlots;  // connection threads running, shared with those threads

struct ControlSocketServer {
    int listenFd = -1;
    std::string path;               // the socket file we bound
    dev_t boundDevice = 0;          // identity of that file: only it is removed at exit
    ino_t boundInode = 0;
    std::atomic<bool> stopping{false};
    // Held while stopControlSocket wakes the accept and while closeControlSocket closes, so
    // a stop from another thread never reaches a descriptor that is closed (or reused).
    std::mutex closing;
    ConnectionLimits limits;
    std::shared_ptr<ConnectionSlots> slots;
};

// Start-up thread. An existing path is checked first: a socket that accepts a connection
// belongs to a running engine and is left alone; a socket that refuses connections was left
// by an ended run and is replaced; anything else is never removed. Then creates, binds
// (owner-only: the umask is 0177 around bind, so no other user can ever connect, not even
// for a moment) and listens. False, with nothing left open and whyNot (when given) saying
// why, when the socket cannot be had.
bool openControlSocket(ControlSocketServer& server, const std::string& path,
                       std::string* whyNot = nullptr);

// Start-up thread, before anything else is set up: the reason openControlSocket would
// refuse path (another engine listens there, or it is not a socket), or empty. Removes
// nothing.
std::string controlSocketPathProblem(const std::string& path);

// Start-up thread: accepts until stopControlSocket is called, then tells every connection
// to end and joins their threads, waiting at most limits.stopBound; returns how many were
// still inside a command then (they are left to the process's exit). Every client is served
// or refused at once: each connection from a peer with our own uid gets a thread running
// serveConnection with a copy of handler, up to limits.maxConnections. At the cap the
// connection idle longest takes the newcomer's place when it has been idle (no command
// line, blank ones not counted, and none running) for limits.evictableIdle; else the
// newcomer is sent "ERR|busy" and closed. Other users' peers, and connections whose thread
// cannot start, are closed unread. Failed accepts are retried.
int runAcceptLoop(ControlSocketServer& server, const CommandHandler& handler);

// Any thread: makes runAcceptLoop return (connections already open run to their end). It
// does not close the socket: the thread that ran the loop does that once it has returned.
void stopControlSocket(ControlSocketServer& server);

// Any thread, once runAcceptLoop is done or never ran: closes the socket and removes its
// file if the path still names the socket this server bound.
void closeControlSocket(ControlSocketServer& server);

// Connection thread body, exposed for tests: reads fd until its end, an idle or unfinished
// line timeout of limits, an error, or more than maxReplyBacklogBytes of replies the client
// leaves unread, then closes it (after up to kReplyFlushMs for the last replies to go out
// when the client ended its side). A blank line is skipped and is not activity. A line that
// may have come more than limits.maxLineWait ago (earlier lines took that long) is handed
// to handler as TooLate instead of being run. A stream socket keeps no arrival times: the
// age is bounded from how much had come at the moments the socket was looked at (see
// LineArrival.h), so a line sent while a command ran past maxLineWait counts as late even
// when it came at that command's end.
// An exception thrown by handler ends that line only. activity, when given, is kept up to
// date, and its tellToEnd stops the connection before its next line.
void serveConnection(int fd, const CommandHandler& handler, const ConnectionLimits& limits,
                     ConnectionActivity* activity = nullptr);

}  // namespace veldrun
