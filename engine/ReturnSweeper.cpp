/*
 * Runs one background thread that calls the engine's freeRetired each time kReturnSweepPeriod
 * passes, until stop sets the flag, wakes the thread and joins it.
 */
#include "engine/ReturnSweeper.h"

#include "engine/SamplerEngine.h"

namespace veldrun {

ReturnSweeper::~ReturnSweeper() { stop(); }

void ReturnSweeper::start(SamplerEngine& engine) {
    stopping_ = false;
    thread_ = std::thread(&ReturnSweeper::run, this, std::ref(engine));
}

void ReturnSweeper::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ReturnSweeper::run(SamplerEngine& engine) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, kReturnSweepPeriod, [this] { return stopping_; })) {
        // Sweeping without mutex_ lets stop set the flag during a long sweep; wait_for needs the
        // lock held again.
        lock.unlock();
        engine.freeRetired();
        lock.lock();
    }
}

}  // namespace veldrun
