// Command framing and dispatch: trim, split at '|', find the word, check the field count.
#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <string_view>

#include "commands/DispatchCommandLine.h"
#include "commands/CommandHandlers.h"
#include "engine/CommandProblems.h"
#include "engine/SamplerEngine.h"
#include "base/Text.h"

namespace veldrun {

namespace {

struct CommandEntry {
    std::string_view word;  // matched byte for byte, case-sensitive
    std::size_t minFields;  // command word included
    void (*handler)(SamplerEngine&, const CommandFields&);
};

using namespace veldrun;

constexpr std::array<CommandEntry, 26> kCommands{{
    {"PANIC", 1, handlePanic},
    {"NOTE_OFF", 2, handleNoteOff},
    {"KILL_CHANNEL", 2, handleKillChannel},
    {"SET_JSON_DIR", 2, handleSetJsonDir},
    {"SET_SF2_DIR", 2, handleSetSf2Dir},
    {"RAW_MIDI", 4, handleRawMidi},
    {"LIVE_CFG", 15, handleLiveCfg},
    {"PITCH_BEND", 3, handlePitchBend},
    {"MOD_WHEEL", 3, handleModWheel},
    {"MASTER", 2, handleMaster},
    {"CH_MIX", 4, handleChMix},
    {"FX_BYPASS", 3, handleFxBypass},
    {"FX", 13, handleFx},
    {"SPACE", 3, handleSpace},
    {"MASTER_DSP", 11, handleMasterDsp},
    {"MASTER_LIMITER", 2, handleMasterLimiter},
    {"SEQ_TEMPO", 2, handleSeqTempo},
    {"SEQ_CLEAR", 4, handleSeqClear},
    {"SEQ_QUEUE_CLEAR", 4, handleSeqQueueClear},
    {"SEQ_ADD", 11, handleSeqAdd},
    {"SEQ_ZONE", 14, handleSeqZone},
    {"SEQ_COMMIT", 1, handleSeqCommit},
    {"SEQ_QUEUE_COMMIT", 1, handleSeqQueueCommit},
    {"SEQ_STOP", 1, handleSeqStop},
    {"VOICE", 10, handleVoice},
    {"ZONE", 13, handleZone},
}};

// The words that answer; the reply goes back on the connection that sent them.
struct QueryEntry {
    std::string_view word;
    std::string (*handler)(SamplerEngine&, const CommandFields&);
};

constexpr std::array<QueryEntry, 3> kQueries{{
    {"LIST_VOICES", handleListVoices},
    {"LIST_PRESETS", handleListPresets},
    {"STATUS", handleStatus},
}};

// Diagnostics quote at most this many bytes of the line.
constexpr std::size_t kQuotedLineBytes = 200;

std::string quoted(const std::string& line) {
    std::string out;
    out.reserve(kQuotedLineBytes + 2);
    out.push_back('"');
    out.append(line, 0, kQuotedLineBytes);
    out.push_back('"');
    return out;
}

}  // namespace

// Connection thread; the handlers lock as each command needs (at most once, never nested),
// and a query's reply is formatted with the lock released.
CommandOutcome runCommandLine(SamplerEngine& engine, const std::string& line) {
    CommandOutcome outcome;
    const std::string trimmed = trimStr(line);
    if (trimmed.empty()) return outcome;
    CommandProblemScope problems;
    const CommandFields fields = splitPipe(trimmed, '|');
    const auto query = std::find_if(kQueries.begin(), kQueries.end(),
                                    [&](const QueryEntry& q) { return q.word == fields[0]; });
    if (query != kQueries.end()) {
        outcome.query = true;
        try {
            outcome.reply = query->handler(engine, fields);
        } catch (const std::bad_alloc&) {
            engine.reportProblem("command failed (out of memory): " + std::string(query->word));
        }
        outcome.problem = problems.first();
        return outcome;
    }
    const auto entry = std::find_if(kCommands.begin(), kCommands.end(),
                                    [&](const CommandEntry& e) { return e.word == fields[0]; });
    if (entry == kCommands.end()) {
        engine.reportDiagnostic("ignored command line (unknown command word): " + quoted(trimmed));
        outcome.problem = "unknown command word " + quoted(fields[0]);
        return outcome;
    }
    if (fields.size() < entry->minFields) {
        engine.reportDiagnostic("ignored command line (" + std::string(entry->word) + " needs " +
                         std::to_string(entry->minFields) + " fields, got " +
                         std::to_string(fields.size()) + "): " + quoted(trimmed));
        outcome.problem = std::string(entry->word) + " needs " + std::to_string(entry->minFields) +
                          " fields, got " + std::to_string(fields.size());
        return outcome;
    }
    // A command that runs out of memory (or fails otherwise) ends there; the engine and the
    // connection go on. Locks taken with guards are released on the way out.
    try {
        entry->handler(engine, fields);
    } catch (const std::bad_alloc&) {
        engine.reportProblem("command failed (out of memory): " + std::string(entry->word));
    } catch (const std::exception& e) {
        engine.reportProblem("command failed (" + std::string(e.what()) + "): " + std::string(entry->word));
    }
    // Fields that were read leniently: the engine went on with the reading, and says so.
    for (const std::string& problem : problems.takeUnreported())
        engine.reportDiagnostic(std::string(entry->word) + ": " + problem + " (read leniently): " +
                                quoted(trimmed));
    engine.freeRetired();
    outcome.problem = problems.first();
    return outcome;
}

std::string dispatchCommandLine(SamplerEngine& engine, const std::string& line) {
    return runCommandLine(engine, line).reply;
}

}  // namespace veldrun
