/*
 * Blocks SIGINT and SIGTERM in the calling thread, then leaves a detached thread to take the first
 * one with sigwait and pass its number to the callback.
 */
#include "engine/Signals.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>

namespace veldrun {

namespace {

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

bool startTerminationSignalThread(std::function<void(int)> onSignal) {
    const sigset_t set = terminationSignals();
    // Blocked before the thread is created, so that it inherits the mask; an unblocked signal
    // could end the process before sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread([set, onSignal = std::move(onSignal)] {
            int signal = 0;
            while (sigwait(&set, &signal) != 0) {
            }
            onSignal(signal);
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread, the default action (termination) is better than nothing.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return false;
    }
    return true;
}

}  // namespace veldrun
