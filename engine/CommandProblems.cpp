#include "engine/CommandProblems.h"

namespace veldrun {

namespace {
// The scope open on this thread (connection and script threads only; never the audio thread).
thread_local CommandProblemScope* currentScope = nullptr;
}  // namespace

CommandProblemScope::CommandProblemScope() : outer_(currentScope) { currentScope = this; }

CommandProblemScope::~CommandProblemScope() { currentScope = outer_; }

std::vector<std::string> CommandProblemScope::takeUnreported() {
    std::vector<std::string> taken;
    taken.swap(unreported_);
    return taken;
}

void noteCommandProblem(const std::string& reason, bool alreadyReported) {
    CommandProblemScope* scope = currentScope;
    if (scope == nullptr) return;
    if (scope->first_.empty()) scope->first_ = reason;
    if (!alreadyReported && scope->unreported_.size() < kMaxPendingCommandProblems)
        scope->unreported_.push_back(reason);
}

}  // namespace veldrun
