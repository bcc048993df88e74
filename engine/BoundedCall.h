#pragma once
// Runs a step that may never return (closing a client of an audio server that died,
// stopping a stream on a device that vanished) so that its caller waits at most a bound.
#include <chrono>
#include <functional>

namespace veldrun {

// Control side: runs work on a thread of its own and waits up to bound for it. True when
// it finished in time; otherwise it is left to finish, or not, on its own, so work must
// own (or share) everything it touches. False too when no thread could be started, in
// which case work did not run.
bool runWithBound(std::function<void()> work, std::chrono::milliseconds bound);

}  // namespace veldrun
