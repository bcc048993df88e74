#pragma once
// One command line from the control socket (or a script) carried out on the engine.
#include <string>

namespace veldrun {

class SamplerEngine;

// What carrying out one line came to.
struct CommandOutcome {
    std::string reply;    // a query's reply (lines ending in "END"); empty for the other words
    std::string problem;  // the first thing that went wrong, one line; empty when none did
    bool query = false;   // the line's word is a query word
};

// Connection threads: one command line (without its line feed). The handlers take the engine
// mutex per command. The engine does what it can whatever went wrong (fields read leniently,
// a voice it cannot find is skipped); problems are told on --verbose and in the outcome.
CommandOutcome runCommandLine(SamplerEngine& engine, const std::string& line);

// As runCommandLine, returning only the reply to send back: empty for every word but the
// queries.
std::string dispatchCommandLine(SamplerEngine& engine, const std::string& line);

}  // namespace veldrun
