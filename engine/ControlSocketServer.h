#pragma once
// The control socket: a Unix-domain stream socket whose connections each get a thread that
// cuts the incoming bytes into lines and hands them to a line handler. Nothing is ever
// written back to a client.
#include <atomic>
#include <string>

#include "engine/LineAssembler.h"

struct ControlSocketServer {
    int listenFd = -1;
    std::string path;               // the socket file we bound (removed by closeControlSocket)
    std::atomic<bool> stopping{false};
};

// Start-up thread: removes any stale file at path, then creates, binds (owner-only: the
// umask is 0177 around bind, so no other user can ever connect, not even for a moment) and
// listens. False, with nothing left open, when the socket cannot be created or bound.
bool openControlSocket(ControlSocketServer& server, const std::string& path);

// Start-up thread: accepts until stopControlSocket is called. Each connection from a peer
// with our own uid gets a detached thread that feeds its bytes through a LineAssembler to
// handler (a copy per connection); other peers, and connections whose thread cannot start,
// are closed unread. Failed accepts are retried.
void runAcceptLoop(ControlSocketServer& server, const LineHandler& handler);

// Any thread: makes runAcceptLoop return (connections already open run to their end).
void stopControlSocket(ControlSocketServer& server);

// Any thread, once runAcceptLoop is done or never ran: closes the socket and removes its file.
void closeControlSocket(ControlSocketServer& server);

// Connection thread body, exposed for tests: reads fd to its end, then closes it.
void serveConnection(int fd, const LineHandler& handler);
