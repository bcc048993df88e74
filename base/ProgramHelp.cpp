/*
 * Builds help text, a roff man page or a bash completion script from a program's description and
 * option table, and handles the start of its command line. The three formatters only return
 * strings; printing is left to readProgramCommandLine and refuseCommandLine.
 * readProgramCommandLine parses first, then returns -1 if the program should run on, or else an
 * exit status for the caller to pass on. The help and version options are added by the formatters
 * themselves, apart from the table.
 */
#include "base/ProgramHelp.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace veldrun {

namespace {

constexpr std::size_t kHelpColumn = 24;  // where an option's help starts in --help

// The two options every program has, shown first.
struct BuiltIn {
    const char* shown;
    const char* help;
};
constexpr BuiltIn kBuiltIns[] = {{"-h, --help", "print this help and exit"},
                                 {"-V, --version", "print the version and exit"}};

// "--socket PATH", "--midi [PORT]", "--verbose".
std::string optionForm(const OptionSpec& spec) {
    std::string form = "--" + spec.name;
    if (spec.value == OptionValue::Required) form += " " + spec.valueName;
    if (spec.value == OptionValue::Optional) form += " [" + spec.valueName + "]";
    return form;
}

// A final newline adds no extra line, a blank line inside the text is kept as an empty string, and
// empty text gives an empty vector.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> paragraphsOf(const std::string& text) {
    std::vector<std::string> paragraphs;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find("\n\n", from);
        if (end == std::string::npos) end = text.size();
        // Four newlines in a row leave an empty piece between two separators, which is dropped
        // here.
        if (end > from) paragraphs.push_back(text.substr(from, end - from));
        // After the last paragraph this lands past the end of the text, which ends the loop.
        from = end + 2;
    }
    return paragraphs;
}

void appendOptionLine(std::string& out, const std::string& form, const std::string& help) {
    std::string line = "  " + form;
    const std::vector<std::string> helpLines = linesOf(help);
    const std::string indent(kHelpColumn, ' ');
    // The help shares the option's line only if a space is left between them: a form of 21
    // characters makes 2 + 21 + 1 = 24 and fits, while one of 22 pushes the help to the next line.
    if (line.size() + 1 > kHelpColumn) {
        out += line + "\n";
        line = indent;
    } else {
        line.resize(kHelpColumn, ' ');
    }
    // The code below takes helpLines[0], so an option without help has to leave here.
    if (helpLines.empty()) {
        out += line + "\n";
        return;
    }
    out += line + helpLines[0] + "\n";
    for (std::size_t i = 1; i < helpLines.size(); ++i) out += indent + helpLines[i] + "\n";
}

// Text made safe for roff: backslashes and hyphens escaped, no line taken for a request.
std::string roff(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // The zero-width \& hides a leading dot or apostrophe from roff, so ".wav" prints as text.
    // Only the start of the string is looked at, so text of several lines has to be split before
    // it comes here.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// Changes a to z only, whatever the locale; other bytes, including those of UTF-8 characters, pass
// through.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// A paragraph as roff: filled, unless its lines are indented (a list or a table), which keep
// their layout.
void appendManParagraph(std::string& out, const std::string& paragraph) {
    const std::vector<std::string> lines = linesOf(paragraph);
    bool laidOut = false;
    // One line that starts with two spaces is enough to keep the line breaks of the whole
    // paragraph.
    for (const std::string& line : lines) laidOut = laidOut || line.rfind("  ", 0) == 0;
    out += ".PP\n";
    if (laidOut) out += ".nf\n";
    for (const std::string& line : lines) out += roff(line) + "\n";
    if (laidOut) out += ".fi\n";
}

// Matches part of a name and minds the case, so "SOCKET_PATH" and "FILES" count but "file" does
// not.
bool namesFiles(const std::string& valueName) {
    for (const char* word : {"FILE", "PATH", "SCRIPT"})
        if (valueName.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

std::string formatHelp(const ProgramHelp& help, const std::vector<OptionSpec>& table) {
    std::string out = "usage: " + help.name + " [OPTION ...]";
    if (!help.operands.empty()) out += " " + help.operands;
    out += "\n";
    if (!help.description.empty()) out += "\n" + help.description + "\n";
    out += "\nOptions:\n";
    for (const BuiltIn& builtIn : kBuiltIns) appendOptionLine(out, builtIn.shown, builtIn.help);
    for (const OptionSpec& spec : table) appendOptionLine(out, optionForm(spec), spec.help);
    out += "Options with a value also take the form --option=VALUE; \"--\" ends the options.\n";
    if (!help.notes.empty()) out += "\n" + help.notes + "\n";
    return out;
}

std::string formatManPage(const ProgramHelp& help, const std::vector<OptionSpec>& table,
                          const std::string& version) {
    std::string out = ".\\\" Written from the program's --help text by the build.\n";
    // The date field is left empty, so the page depends only on the arguments and does not change
    // from one build day to the next.
    out += ".TH " + roff(upper(help.name)) + " 1 \"\" \"" + roff(help.name + " " + version) +
           "\" \"User Commands\"\n";
    out += ".SH NAME\n" + roff(help.name) + " \\- " + roff(help.summary) + "\n";
    out += ".SH SYNOPSIS\n.B " + roff(help.name) + "\n[\\fIOPTION\\fR ...]";
    if (!help.operands.empty()) out += " " + roff(help.operands);
    out += "\n.SH DESCRIPTION\n";
    for (const std::string& paragraph : paragraphsOf(help.description))
        appendManParagraph(out, paragraph);
    out += ".SH OPTIONS\n";
    // Escapes form and text but adds valuePart as it is, because that already holds font changes
    // such as \fI. Whoever builds valuePart must escape the value's name first.
    const auto appendItem = [&out](const std::string& form, const std::string& valuePart,
                                   const std::string& text) {
        out += ".TP\n\\fB" + roff(form) + "\\fR" + valuePart + "\n";
        const std::vector<std::string> lines = linesOf(text);
        // Roff would join the help's lines into one filled paragraph; .br between them keeps the
        // breaks.
        for (std::size_t i = 0; i < lines.size(); ++i)
            out += (i > 0 ? ".br\n" : "") + roff(lines[i]) + "\n";
    };
    for (const BuiltIn& builtIn : kBuiltIns) appendItem(builtIn.shown, "", builtIn.help);
    for (const OptionSpec& spec : table) {
        std::string valuePart;
        if (spec.value == OptionValue::Required) valuePart = " \\fI" + roff(spec.valueName) + "\\fR";
        if (spec.value == OptionValue::Optional) valuePart = " [\\fI" + roff(spec.valueName) + "\\fR]";
        appendItem("--" + spec.name, valuePart, spec.help);
    }
    // This sentence does not pass through roff(), so its hyphens are escaped by hand.
    out += ".PP\nOptions with a value also take the form \\-\\-option=VALUE; \"\\-\\-\" ends the options.\n";
    if (!help.notes.empty()) {
        out += ".SH NOTES\n";
        for (const std::string& paragraph : paragraphsOf(help.notes)) appendManParagraph(out, paragraph);
    }
    return out;
}

std::string formatBashCompletion(const ProgramHelp& help, const std::vector<OptionSpec>& table) {
    // Hyphens in the program's name become underscores in the function name: "veldrun-send" gives
    // "_veldrun_send_complete".
    std::string function = "_" + help.name + "_complete";
    for (char& c : function)
        if (c == '-') c = '_';
    std::string words = "-h --help -V --version";
    std::string cases;
    for (const OptionSpec& spec : table) {
        words += " --" + spec.name;
        // Only a required value gets a case on the previous word. After other options the script
        // goes on to offer option names or operands.
        if (spec.value != OptionValue::Required) continue;
        // With a value that matches none of the kinds below, such as a number, the script offers
        // nothing instead of unrelated words.
        std::string reply = "return";
        // The order decides: fixed choices win over the value's name, and DIR is tested before the
        // file words, so "DIR_PATH" completes folders only.
        if (!spec.choices.empty()) {
            std::string list;
            for (const std::string& choice : spec.choices) list += (list.empty() ? "" : " ") + choice;
            reply = "COMPREPLY=($(compgen -W \"" + list + "\" -- \"$cur\")); return";
        } else if (spec.valueName.find("DIR") != std::string::npos) {
            reply = "COMPREPLY=($(compgen -d -- \"$cur\")); return";
        } else if (namesFiles(spec.valueName)) {
            reply = "COMPREPLY=($(compgen -f -- \"$cur\")); return";
        }
        cases += "        --" + spec.name + ") " + reply + " ;;\n";
    }
    std::string out = "# bash completion for " + help.name + ", written from its option table by the build\n";
    out += function + "() {\n";
    out += "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
    if (!cases.empty()) out += "    case \"$prev\" in\n" + cases + "    esac\n";
    out += "    if [[ \"$cur\" == -* ]]; then\n";
    out += "        COMPREPLY=($(compgen -W \"" + words + "\" -- \"$cur\"))\n";
    out += "        return\n";
    out += "    fi\n";
    // Any operand text at all turns on file name completion, for words that do not start with a
    // hyphen.
    if (!help.operands.empty()) out += "    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    out += "}\n";
    out += "complete -o filenames -F " + function + " " + help.name + "\n";
    return out;
}

// Only returns the status and does not exit, so the caller has to pass it on. The line is printed
// through %s, so a percent sign in it is harmless.
int refuseCommandLine(const ProgramHelp& help, const std::string& line) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", help.name.c_str(),
                 line.c_str(), help.name.c_str());
    return 2;
}

int readProgramCommandLine(const ProgramHelp& help, const std::vector<OptionSpec>& table,
                           int argc, char** argv, std::vector<std::string>* operands,
                           const std::function<void()>& moreHelp) {
    // Skips the program's name. With argc 0 there is none, and starting at argv + 1 would put the
    // start of the range after its end.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedCommandLine parsed = parseCommandLine(table, args, operands != nullptr);
    switch (parsed.outcome) {
        case ParsedCommandLine::Outcome::Run:
            if (operands != nullptr) *operands = std::move(parsed.operands);
            // Negative, so it cannot be mistaken for the exit statuses 0 and 2 returned elsewhere
            // in this function.
            return -1;
        case ParsedCommandLine::Outcome::Version:
            std::printf("%s %s\n", help.name.c_str(), VELDRUN_VERSION);
            return 0;
        case ParsedCommandLine::Outcome::Help: {
            const char* format = std::getenv("VELDRUN_HELP_FORMAT");
            // An unset variable becomes an empty string, which like an unknown form falls through
            // to the plain help.
            const std::string form = format != nullptr ? format : "";
            if (form == "man") {
                std::fputs(formatManPage(help, table, VELDRUN_VERSION).c_str(), stdout);
            } else if (form == "bash-completion") {
                std::fputs(formatBashCompletion(help, table).c_str(), stdout);
            } else {
                std::fputs(formatHelp(help, table).c_str(), stdout);
                // Called for the plain help only, which keeps what depends on the running machine
                // out of man pages and completions. The test matters, as calling an empty
                // std::function throws.
                if (moreHelp) moreHelp();
            }
            return 0;
        }
        case ParsedCommandLine::Outcome::Error:
            // The other outcomes return inside the switch; only a refusal gets past it.
            break;
    }
    return refuseCommandLine(help, parsed.error);
}

}  // namespace veldrun
