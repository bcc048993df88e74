#pragma once
// Keeps the engine's memory in RAM: a page of a sample or of the audio thread's stack that
// was swapped out would stall the audio while the disk brings it back.
#include <string>

namespace veldrun {

// Locks the process's pages as they are first touched, now and for all later allocations,
// when the memory-lock limit is unlimited (the user or the service unit granted it). With a
// finite limit nothing is locked: allocations past the limit would fail. Returns true when
// memory is locked; otherwise why tells the reason.
bool lockProcessMemory(std::string& why);

}  // namespace veldrun
