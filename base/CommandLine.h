#pragma once
// The one command-line convention of every program: -h/--help, -V/--version, --name VALUE or
// --name=VALUE, flags without a value, and "--" ending the options. A program describes its
// options as a table of rows (OptionSpec); the same rows parse the command line, print
// --help, write the man page and the shell completion (ProgramHelp.h), and take the
// "name = value" pairs of a configuration file (applyNamedOption).
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace veldrun {

// How an option takes its value.
enum class OptionValue {
    None,      // a flag: --verbose
    Required,  // --socket PATH or --socket=PATH
    Optional,  // --midi [PORT]: after "=", or the next argument unless it starts with '-'
};

// Takes an option's value ("" for a flag, or for an optional value left out) and stores it.
// Returns "" when the value is taken, else what was expected, phrased to follow "--name must
// be" (for example "a whole number of Hz from 8000 to 192000").
using OptionApply = std::function<std::string(const std::string& value)>;

// One row of a program's option table.
struct OptionSpec {
    std::string name;       // without the dashes: "socket" is --socket
    std::string valueName;  // what the value is, in the help ("PATH"); empty for a flag
    OptionValue value = OptionValue::None;
    std::string help;       // for --help and the man page; '\n' starts a new line
    OptionApply apply;
    std::vector<std::string> choices;  // the values it takes, when they are a fixed list
};

// A flag: no value on the command line; in a configuration file "true", "yes", "on", "1"
// (or nothing) set it and "false", "no", "off", "0" clear it.
OptionSpec flagOption(std::string name, std::string help, bool& target);
// Any text that is not empty.
OptionSpec textOption(std::string name, std::string valueName, std::string help,
                      std::string& target);
// Each use adds one value (a repeatable option such as a list of files).
OptionSpec listOption(std::string name, std::string valueName, std::string help,
                      std::vector<std::string>& target);
// A whole decimal number, digits only, from lo to hi; unit names it in the refusal ("Hz").
OptionSpec wholeNumberOption(std::string name, std::string valueName, std::string help,
                             int& target, int lo, int hi, std::string unit);
// A finite decimal number from lo to hi.
OptionSpec numberOption(std::string name, std::string valueName, std::string help,
                        double& target, double lo, double hi, std::string unit);

// One of a fixed list of words, stored as the value paired with it.
template <class Value>
OptionSpec choiceOption(std::string name, std::string valueName, std::string help,
                        Value& target, std::vector<std::pair<std::string, Value>> choices) {
    OptionSpec spec{std::move(name), std::move(valueName), OptionValue::Required, std::move(help),
                    {}, {}};
    for (const auto& choice : choices) spec.choices.push_back(choice.first);
    std::string expected = "one of";
    for (std::size_t i = 0; i < choices.size(); ++i)
        expected += (i == 0 ? " " : ", ") + choices[i].first;
    spec.apply = [&target, choices = std::move(choices), expected](const std::string& text) {
        for (const auto& choice : choices) {
            if (choice.first == text) {
                target = choice.second;
                return std::string();
            }
        }
        return expected;
    };
    return spec;
}

// What a command line asks for once its options are read.
struct ParsedCommandLine {
    enum class Outcome { Run, Help, Version, Error };
    Outcome outcome = Outcome::Run;
    std::vector<std::string> operands;  // the arguments that are not options, in order
    std::string error;                  // Error: one line saying what is wrong
};

// Walks args (after the program name) in order and applies each option of the table as it
// comes. Options may stand anywhere among the operands; an argument that starts with '-'
// (other than "-" alone) is always an option until "--", after which every argument is an
// operand. Names match byte for byte. The first of --help, --version or a refusal ends the
// walk: an unknown option, a missing value, a value given to a flag, a refused value, or an
// operand when operandsAllowed is false.
ParsedCommandLine parseCommandLine(const std::vector<OptionSpec>& table,
                                   const std::vector<std::string>& args, bool operandsAllowed);

// Applies one "name = value" pair (as read from a configuration file) through the table.
// Returns "" when taken, else one line: "unknown option NAME" or "NAME must be ..., not ...".
std::string applyNamedOption(const std::vector<OptionSpec>& table, const std::string& name,
                             const std::string& value);

}  // namespace veldrun
