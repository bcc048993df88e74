/*
 * Builds option rows whose apply closures check a text and store it in the caller's variable, and
 * runs command lines or single name and value pairs through a table of such rows. parseCommandLine
 * and applyNamedOption both look a row up with findOption, call its apply and take an empty result
 * as success; any other result is the expectation that refusal turns into a full sentence. Each
 * closure keeps a reference to its target, so the targets must outlive the table. Values are
 * stored as they are met, so an error later in the walk leaves the earlier ones in place.
 */
#include "base/CommandLine.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace veldrun {

namespace {

// "8000", "0.5", "-6": the shortest text that reads back as value.
std::string numberText(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// A linear search in table order, so the first of two rows with the same name wins. The result
// points into table and holds only while the table is neither changed nor destroyed.
const OptionSpec* findOption(const std::vector<OptionSpec>& table, const std::string& name) {
    for (const OptionSpec& spec : table)
        if (spec.name == name) return &spec;
    return nullptr;
}

// "--rate must be a whole number of Hz from 8000 to 192000, not \"44.1k\"".
std::string refusal(const std::string& shownName, const std::string& expected,
                    const std::string& value) {
    return shownName + " must be " + expected + ", not \"" + value + "\"";
}

}  // namespace

OptionSpec flagOption(std::string name, std::string help, bool& target) {
    OptionSpec spec{std::move(name), "", OptionValue::None, std::move(help), {}, {}};
    spec.apply = [&target](const std::string& text) {
        // Empty text counts as true because a bare flag on the command line reaches apply with an
        // empty value.
        if (text.empty() || text == "1" || text == "true" || text == "yes" || text == "on") {
            target = true;
            return std::string();
        }
        if (text == "0" || text == "false" || text == "no" || text == "off") {
            target = false;
            return std::string();
        }
        // target keeps its former value here. The words match by case, so "True" is refused.
        return std::string("true or false");
    };
    return spec;
}

OptionSpec textOption(std::string name, std::string valueName, std::string help,
                      std::string& target) {
    OptionSpec spec{std::move(name), std::move(valueName), OptionValue::Required, std::move(help),
                    {}, {}};
    spec.apply = [&target](const std::string& text) {
        if (text.empty()) return std::string("a value that is not empty");
        target = text;
        return std::string();
    };
    return spec;
}

OptionSpec listOption(std::string name, std::string valueName, std::string help,
                      std::vector<std::string>& target) {
    OptionSpec spec{std::move(name), std::move(valueName), OptionValue::Required, std::move(help),
                    {}, {}};
    spec.apply = [&target](const std::string& text) {
        if (text.empty()) return std::string("a value that is not empty");
        // Appending leaves what the list already held, so defaults put into target beforehand stay
        // ahead of the values given.
        target.push_back(text);
        return std::string();
    };
    return spec;
}

OptionSpec wholeNumberOption(std::string name, std::string valueName, std::string help,
                             int& target, int lo, int hi, std::string unit) {
    OptionSpec spec{std::move(name), std::move(valueName), OptionValue::Required, std::move(help),
                    {}, {}};
    // Put together once and copied into the closure, which gives it back for every kind of
    // refusal. With an empty unit, 1 and 16 it reads "a whole number from 1 to 16".
    const std::string expected = "a whole number" + (unit.empty() ? "" : " of " + unit) + " from " +
                                 std::to_string(lo) + " to " + std::to_string(hi);
    spec.apply = [&target, lo, hi, expected](const std::string& text) {
        // Digits only: no sign, no spaces, no hex; nine digits cannot overflow an int.
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
            return expected;
        // Leading zeros count toward the nine digits but the number stays decimal: "010" gives 10,
        // not 8.
        const int value = std::atoi(text.c_str());
        if (value < lo || value > hi) return expected;
        target = value;
        return std::string();
    };
    return spec;
}

OptionSpec numberOption(std::string name, std::string valueName, std::string help,
                        double& target, double lo, double hi, std::string unit) {
    OptionSpec spec{std::move(name), std::move(valueName), OptionValue::Required, std::move(help),
                    {}, {}};
    const std::string expected = "a number" + (unit.empty() ? "" : " of " + unit) + " from " +
                                 numberText(lo) + " to " + numberText(hi);
    spec.apply = [&target, lo, hi, expected](const std::string& text) {
        // strtod reads the C locale's decimal point: the programs never set another locale.
        char* end = nullptr;
        // end must reach the end of the text, so "44.1k" is refused because strtod stops at the k.
        // Empty text needs its own test, as end would equal both its start and its end. A number
        // too large for a double comes back infinite and fails isfinite.
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) ||
            value < lo || value > hi)
            return expected;
        target = value;
        return std::string();
    };
    return spec;
}

ParsedCommandLine parseCommandLine(const std::vector<OptionSpec>& table,
                                   const std::vector<std::string>& args, bool operandsAllowed) {
    ParsedCommandLine parsed;
    // Returns a copy of parsed, with the operands gathered so far, so each refusal in the walk is
    // a single return statement.
    const auto fail = [&parsed](const std::string& line) {
        parsed.outcome = ParsedCommandLine::Outcome::Error;
        parsed.error = line;
        return parsed;
    };
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            if (!operandsAllowed) return fail("unexpected argument \"" + arg + "\"");
            parsed.operands.push_back(arg);
            continue;
        }
        // Reached only while options are still open: a second "--" is caught by the test above and
        // becomes an operand.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            parsed.outcome = ParsedCommandLine::Outcome::Help;
            return parsed;
        }
        if (arg == "-V" || arg == "--version") {
            parsed.outcome = ParsedCommandLine::Outcome::Version;
            return parsed;
        }
        // Only the two options above have a one-letter form.
        if (arg.rfind("--", 0) != 0) return fail("unknown option " + arg);
        const std::size_t equals = arg.find('=');
        // For "--rate=8000" equals is 6, so four characters from index 2 give "rate". Only the
        // first '=' splits, so the value may contain others.
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionSpec* spec = findOption(table, name);
        if (spec == nullptr) return fail("unknown option --" + name);
        const std::string shown = "--" + name;
        std::string value;
        switch (spec->value) {
            case OptionValue::None:
                if (equals != std::string::npos) return fail(shown + " takes no value");
                break;
            case OptionValue::Required:
                if (equals != std::string::npos) {
                    value = arg.substr(equals + 1);
                } else if (i + 1 < args.size()) {
                    // The next argument is taken whatever it starts with, which lets a negative
                    // number through as in "--gain -6", but also makes "--help" a value when it
                    // follows such an option. Advancing i keeps the loop from reading it again.
                    value = args[++i];
                } else {
                    return fail(shown + " needs a value (" + spec->valueName + ")");
                }
                break;
            case OptionValue::Optional:
                // An argument that starts with '-' is left for the next turn of the loop and value
                // stays empty, so even a lone "-" has to be given after "=". An operand directly
                // after the option is taken as its value.
                if (equals != std::string::npos)
                    value = arg.substr(equals + 1);
                else if (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-'))
                    value = args[++i];
                break;
        }
        if (const std::string expected = spec->apply(value); !expected.empty())
            return fail(refusal(shown, expected, value));
    }
    return parsed;
}

std::string applyNamedOption(const std::vector<OptionSpec>& table, const std::string& name,
                             const std::string& value) {
    const OptionSpec* spec = findOption(table, name);
    if (spec == nullptr) return "unknown option " + name;
    if (const std::string expected = spec->apply(value); !expected.empty())
        return refusal(name, expected, value);
    return {};
}

}  // namespace veldrun
