#pragma once
// One command line from the control socket (or a script) carried out on the engine.
#include <string>

namespace veldrun {

class SamplerEngine;

// Connection threads: one command line (without its line feed). The handlers take the engine
// mutex per command. Returns the reply to send back to the sender: empty for every word but
// the queries.
std::string dispatchCommandLine(SamplerEngine& engine, const std::string& line);

}  // namespace veldrun
