/*
 * Turns one connection's lines into answers: blank lines, late lines and the REPLIES switch are
 * settled here, and the rest goes to runCommandLine. The switch is kept in replies_, per session,
 * and decides whether an outcome's problem is sent back or dropped.
 */
#include "commands/ConnectionSession.h"

#include "base/Text.h"
#include "commands/DispatchCommandLine.h"
#include "engine/SamplerEngine.h"

namespace veldrun {

namespace {
constexpr const char* kRepliesWord = "REPLIES";
constexpr std::size_t kQuotedValueBytes = 40;
}  // namespace

std::string ConnectionSession::handleLine(const std::string& line, LineTiming timing) {
    const std::string trimmed = trimStr(line);
    // A blank line is no command: nothing to answer.
    if (trimmed.empty()) return {};
    // Tested before REPLIES, so a late REPLIES|1 leaves the mode as it was.
    if (timing == LineTiming::TooLate) {
        const std::string why = "not run: it may have waited over " +
                                std::to_string(kMaxLineWaitMs) + " ms behind slower lines";
        engine_->reportDiagnostic("ignored command line (" + why + "): \"" +
                                  trimmed.substr(0, kQuotedValueBytes) + "\"");
        return replies_ ? "ERR|" + why + "\n" : "";
    }
    // Only '|' or the end may follow the word: REPLIESX goes on to the dispatcher like other
    // words.
    if (trimmed.rfind(kRepliesWord, 0) == 0 &&
        (trimmed.size() == 7 || trimmed[7] == '|')) {
        const std::string value = trimmed.size() > 8 ? trimStr(trimmed.substr(8)) : "";
        if (value == "1" || value == "0") {
            replies_ = value == "1";
            // The new mode decides: REPLIES|1 gets OK, REPLIES|0 gets nothing even if answers were
            // on.
            return replies_ ? "OK\n" : "";
        }
        const std::string why = "REPLIES takes 1 (answer every line) or 0, not \"" +
                                value.substr(0, kQuotedValueBytes) + "\"";
        engine_->reportDiagnostic("ignored command line (" + why + ")");
        return replies_ ? "ERR|" + why + "\n" : "";
    }
    const CommandOutcome outcome = runCommandLine(*engine_, line);
    if (!replies_) return outcome.reply;
    if (!outcome.problem.empty()) {
        // One answer is one line, whatever a file's reason held.
        std::string reason = outcome.problem;
        for (char& c : reason)
            if (c == '\n' || c == '\r') c = ' ';
        return "ERR|" + reason + "\n";
    }
    // A query's reply is its whole answer, so no OK is added.
    return outcome.query ? outcome.reply : "OK\n";
}

}  // namespace veldrun
