#pragma once
// A program's settings file: one "option = value" per line, with the option names of its
// command line, read through the same option table (CommandLine.h).
#include <string>
#include <vector>

#include "base/CommandLine.h"

namespace veldrun {

// Longest settings file read (bytes); a longer one is refused, not cut.
constexpr std::size_t kMaxConfigFileBytes = 64 * 1024;

// Applies every line of text through table. Blank lines and lines whose first non-blank
// character is '#' are skipped; around the name and the value, blanks are ignored; the name
// may be written with or without its leading "--"; a flag takes true/yes/on/1 (or nothing)
// and false/no/off/0. Stops at the first bad line and returns "label:LINE: why" (lines
// count from 1); "" when every line was taken.
std::string applyConfigText(const std::vector<OptionSpec>& table, const std::string& text,
                            const std::string& label);

// Reads the file at path and applies it. A file that does not exist is no error (""); one
// that cannot be read, is too long or has a bad line returns one line saying so.
std::string applyConfigFile(const std::vector<OptionSpec>& table, const std::string& path);

}  // namespace veldrun
