/*
 * Hands the work to a detached thread, then waits on a condition variable for the flag it sets.
 */
#include "engine/BoundedCall.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace veldrun {

bool runWithBound(std::function<void()> work, std::chrono::milliseconds bound) {
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared ownership, because after a timeout the worker may still lock and notify this once the
    // caller has returned.
    auto done = std::make_shared<Done>();
    try {
        std::thread([work = std::move(work), done] {
            work();
            std::lock_guard<std::mutex> lock(done->mutex);
            done->done = true;
            done->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock<std::mutex> lock(done->mutex);
    // The flag also covers work finished before this wait began, whose notify reached nobody.
    return done->cv.wait_for(lock, bound, [&] { return done->done; });
}

}  // namespace veldrun
