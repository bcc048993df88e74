#pragma once
// The control socket: a Unix-domain stream socket whose connections each get a thread that
// cuts the incoming bytes into lines and hands them to a line handler. Nothing is ever
// written back to a client.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "engine/LineAssembler.h"
#include "render/Capacities.h"

// How many connections are served at once and how long one may sit idle (defaults from
// Capacities.h; tests shorten the times).
struct ConnectionLimits {
    int maxConnections = veldrun::kMaxControlConnections;
    std::chrono::milliseconds idleTimeout{veldrun::kConnectionIdleMs};
    std::chrono::milliseconds unfinishedLineTimeout{veldrun::kUnfinishedLineMs};
};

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

// Start-up thread: accepts until stopControlSocket is called, at most limits.maxConnections
// at once (later clients wait in the listen backlog). Each connection from a peer with our
// own uid gets a detached thread running serveConnection with a copy of handler; other
// peers, and connections whose thread cannot start, are closed unread. Failed accepts are
// retried.
void runAcceptLoop(ControlSocketServer& server, const LineHandler& handler);

// Any thread: makes runAcceptLoop return (connections already open run to their end). It
// does not close the socket: the thread that ran the loop does that once it has returned.
void stopControlSocket(ControlSocketServer& server);

// Any thread, once runAcceptLoop is done or never ran: closes the socket and removes its
// file if the path still names the socket this server bound.
void closeControlSocket(ControlSocketServer& server);

// Connection thread body, exposed for tests: reads fd until its end, an idle or unfinished
// line timeout of limits, or an error, then closes it. An exception thrown by handler ends
// that line only.
void serveConnection(int fd, const LineHandler& handler, const ConnectionLimits& limits);
