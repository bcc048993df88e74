#include "engine/MemoryLock.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace veldrun {

bool lockProcessMemory(std::string& why) {
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) {
        why = "the memory-lock limit is finite";
        return false;
    }
    // On fault: thread stacks and buffers are locked page by page as they are used, not
    // filled in whole at once.
    if (mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace veldrun
