#pragma once
// The problems of the command line being carried out on this thread: an unknown word, a
// missing field, a number that does not read, a voice or file that cannot be had. They are
// kept for the answer of a connection that asked for one (REPLIES|1) and, for those not
// reported yet, for --verbose. Only a thread inside a CommandProblemScope keeps them;
// elsewhere (start-up, MIDI input, the offline renderer without a scope) noting does nothing.
#include <cstddef>
#include <string>
#include <vector>

namespace veldrun {

// At most this many problems of one line wait to be reported on --verbose; the first
// problem is always kept for the answer.
constexpr std::size_t kMaxPendingCommandProblems = 16;

class CommandProblemScope {
public:
    CommandProblemScope();   // starts keeping this thread's problems
    ~CommandProblemScope();  // gives the thread back to the scope around it, if any
    CommandProblemScope(const CommandProblemScope&) = delete;
    CommandProblemScope& operator=(const CommandProblemScope&) = delete;

    // The first problem noted while the scope was open; empty when none.
    const std::string& first() const { return first_; }
    // The problems noted as not yet reported, oldest first; the list is emptied.
    std::vector<std::string> takeUnreported();

private:
    friend void noteCommandProblem(const std::string& reason, bool alreadyReported);
    CommandProblemScope* outer_;
    std::string first_;
    std::vector<std::string> unreported_;
};

// Notes a problem of the line being carried out on this thread. alreadyReported: the line
// has been shown on --verbose already (else the dispatcher shows it once the line is done).
void noteCommandProblem(const std::string& reason, bool alreadyReported);

}  // namespace veldrun
