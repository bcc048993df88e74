#pragma once
// A test client of the control socket.
#include <string>

namespace veldrun {

// A connected Unix stream socket to path, or -1 when nothing accepts there.
int connectTo(const std::string& path);

}  // namespace veldrun
