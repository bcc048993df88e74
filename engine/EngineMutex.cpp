/*
 * Wraps a pthread mutex that asks for priority inheritance, and turns a failure to create or lock
 * it into std::system_error.
 */
#include "engine/EngineMutex.h"

#include <system_error>

namespace veldrun {

EngineMutex::EngineMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Where the system has no priority inheritance the mutex is a plain one.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    const int error = pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
    // When the constructor throws, the destructor does not run, so an uninitialised mutex is never
    // destroyed.
    if (error != 0) throw std::system_error(error, std::generic_category(), "engine mutex");
}

EngineMutex::~EngineMutex() { pthread_mutex_destroy(&mutex_); }

void EngineMutex::lock() {
    const int error = pthread_mutex_lock(&mutex_);
    if (error != 0) throw std::system_error(error, std::generic_category(), "engine mutex");
}

// Any error, not only a held mutex, gives false.
bool EngineMutex::try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

void EngineMutex::unlock() { pthread_mutex_unlock(&mutex_); }

}  // namespace veldrun
