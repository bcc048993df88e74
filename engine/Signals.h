#pragma once
// SIGINT and SIGTERM are taken by a thread that waits for them with sigwait, so the
// shutdown work runs as ordinary code, never inside a signal handler.
#include <functional>

namespace veldrun {

// Start-up thread, before any other thread starts (threads inherit the mask): blocks
// SIGINT and SIGTERM and starts a detached thread that calls onSignal with the first one
// to arrive. False when the thread cannot start.
bool startTerminationSignalThread(std::function<void(int)> onSignal);

}  // namespace veldrun
