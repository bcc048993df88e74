#pragma once
// A seam for the tests of the unlocked file reads: a function that runs on the command
// thread after fetchFilesReleasingLock has read its files and before it takes the engine
// mutex to publish them. The programs never set it.
#include <functional>
#include <utility>

namespace veldrun {

// Process-wide; set before the commands that should see it run, and cleared after them.
void setAfterUnlockedReadHook(std::function<void()> hook);
// Runs the hook when one is set.
void runAfterUnlockedReadHook();

// Sets the hook for the life of the object and clears it at the end.
class ScopedAfterUnlockedReadHook {
public:
    explicit ScopedAfterUnlockedReadHook(std::function<void()> hook) {
        setAfterUnlockedReadHook(std::move(hook));
    }
    ~ScopedAfterUnlockedReadHook() { setAfterUnlockedReadHook({}); }
    ScopedAfterUnlockedReadHook(const ScopedAfterUnlockedReadHook&) = delete;
    ScopedAfterUnlockedReadHook& operator=(const ScopedAfterUnlockedReadHook&) = delete;
};

}  // namespace veldrun
