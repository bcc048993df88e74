/*
 * Reads settings text line by line and passes each name and value to applyNamedOption, so a
 * settings file obeys the same checks as the command line. applyConfigFile vets the path and size,
 * loads the whole file and hands it to applyConfigText with the path as label. Lines take effect
 * one by one, so those before a bad line stay applied.
 */
#include "base/ConfigFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace veldrun {

namespace {

// Dropping '\r' makes lines that end in CRLF read like those that end in LF.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string applyConfigText(const std::vector<OptionSpec>& table, const std::string& text,
                            const std::string& label) {
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline ends at text.size(); at then lands one past it and the
        // loop stops.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = trimmed(text.substr(at, end - at));
        at = end + 1;
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        const auto fail = [&](const std::string& why) {
            return label + ":" + std::to_string(lineNumber) + ": " + why;
        };
        const std::size_t equals = line.find('=');
        std::string name = trimmed(line.substr(0, equals));
        if (name.rfind("--", 0) == 0) name.erase(0, 2);
        // Without '=', equals is npos and name holds the whole line. This test must precede the
        // use of equals + 1, which would wrap to 0.
        if (equals == std::string::npos || name.empty())
            return fail("expected \"option = value\", not \"" + line + "\"");
        if (const std::string why = applyNamedOption(table, name, trimmed(line.substr(equals + 1)));
            !why.empty())
            return fail(why);
    }
    return {};
}

std::string applyConfigFile(const std::vector<OptionSpec>& table, const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // ENOTDIR means a parent in the path is not a directory, so the file cannot exist there
        // either.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    // Checked before opening, since opening a FIFO could block and st_size gives a content length
    // only for regular files.
    if (!S_ISREG(st.st_mode)) return "cannot read " + path + ": not a regular file";
    if (std::size_t(st.st_size) > kMaxConfigFileBytes)
        return "cannot read " + path + ": longer than " + std::to_string(kMaxConfigFileBytes) +
               " bytes";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + path + ": " + std::strerror(errno);
    std::ostringstream text;
    text << in.rdbuf();
    return applyConfigText(table, text.str(), path);
}

}  // namespace veldrun
