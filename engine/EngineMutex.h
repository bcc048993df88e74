#pragma once
// The engine's one lock. A plain mutex with priority inheritance: when the audio thread
// runs with real-time priority and waits for it, the thread holding it runs at the audio
// thread's priority until it lets go, so a command thread preempted while it holds the lock
// cannot keep the audio waiting behind unrelated work. Usable with std::lock_guard and
// std::unique_lock.
#include <pthread.h>

namespace veldrun {

class EngineMutex {
public:
    EngineMutex();
    ~EngineMutex();
    EngineMutex(const EngineMutex&) = delete;
    EngineMutex& operator=(const EngineMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    pthread_mutex_t mutex_;
};

}  // namespace veldrun
