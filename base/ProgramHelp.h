#pragma once
// A program's help, kept in one place: the text of --help, its man page and its bash
// completion are all written from one ProgramHelp and the program's option table, so they
// cannot drift apart.
#include <functional>
#include <string>
#include <vector>

#include "base/CommandLine.h"

namespace veldrun {

struct ProgramHelp {
    std::string name;         // "veldrun-send"
    std::string summary;      // one line, the man page's NAME: "send command lines to the engine"
    std::string operands;     // the synopsis after the options: "[COMMAND ...]"; empty for none
    std::string description;  // paragraphs after the usage line; "\n\n" between paragraphs
    std::string notes;        // paragraphs after the option list; may be empty
};

// The text --help prints.
std::string formatHelp(const ProgramHelp& help, const std::vector<OptionSpec>& table);
// A man page (section 1, roff) with the same text.
std::string formatManPage(const ProgramHelp& help, const std::vector<OptionSpec>& table,
                          const std::string& version);
// A bash completion script: the option names, the fixed choices of an option's value, file
// names for values named FILE, DIR, PATH or SCRIPT.
std::string formatBashCompletion(const ProgramHelp& help, const std::vector<OptionSpec>& table);

// Reads a program's command line and does what the convention asks before anything starts:
// --help prints the help (then moreHelp, for what only a running machine can tell) and
// --version "NAME VERSION", both on standard output with exit status 0; a refusal prints
// "NAME: why" and a hint to try --help on standard error, with exit status 2. Returns -1 when
// the program is to run on (its operands in *operands when that is not null; with null, an
// operand is refused).
//
// The build writes the man pages and completions through the programs themselves: with the
// environment variable VELDRUN_HELP_FORMAT set to "man" or "bash-completion", --help prints
// that form instead.
int readProgramCommandLine(const ProgramHelp& help, const std::vector<OptionSpec>& table,
                           int argc, char** argv, std::vector<std::string>* operands,
                           const std::function<void()>& moreHelp = {});

// "NAME: line" and the hint to try --help, on standard error; returns 2, the exit status of a
// command line that is refused. For checks that only the program can make (a required
// option missing, two options that exclude each other).
int refuseCommandLine(const ProgramHelp& help, const std::string& line);

}  // namespace veldrun
