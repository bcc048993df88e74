// Field readings, line framing and the dispatch table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "commands/ConnectionSession.h"
#include "commands/DispatchCommandLine.h"
#include "commands/CommandFields.h"
#include "engine/SamplerEngine.h"

using namespace veldrun;

namespace {

// Follows a command line from its smallest part upwards: the reading of single fields, the
// dispatch of a whole line to an engine, and the session that decides on an answer. Field readers
// return a number for whatever text they get, so bad text turns into 0 or a limit instead of an
// error. The dispatch tests therefore judge a line by the engine state it leaves and by what
// reaches diagnosticSink.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// A reading skips blanks, takes one sign and then digits, and stops at the first other character:
// "1e3" gives 1 and "- 4" gives 0, because the sign must touch the digits. Numbers out of range
// stop at the nearest limit and do not wrap.
TEST(CommandFields, IntegerReadings) {
    const struct {
        const char* field;
        int32_t expected;
    } cases[] = {
        {"12abc", 12},        {"abc", 0},          {"", 0},
        {" \t\n\v\f\r-7", -7}, {"+5", 5},           {"- 4", 0},
        {"1e3", 1},           {"0x10", 0},         {"3.9", 3},
        {"2147483647", kIntMax}, {"2147483648", kIntMax}, {"99999999999999999999999", kIntMax},
        {"-2147483648", kIntMin}, {"-99999999999999999999999", kIntMin},
        {"\x01" "5", 0},  // only the six usual blanks are skipped
    };
    for (const auto& c : cases) EXPECT_EQ(readIntField(c.field), c.expected) << '"' << c.field << '"';
    EXPECT_TRUE(readFlagField("-1"));
    // A flag is its integer reading compared with zero, so "0.9" reads as 0 and is false.
    EXPECT_FALSE(readFlagField("0.9"));
}

// An exponent without digits is dropped, so "1e+" is 1. Hexadecimal is read here, unlike in
// integer fields: 0x1.8p1 is 1.5 times 2, or 3. A comma ends the number, and NaN becomes 0, so
// callers never have to deal with one.
TEST(CommandFields, RealReadings) {
    const struct {
        const char* field;
        double expected;
    } cases[] = {
        {"1.5", 1.5},       {" -2.5e1x", -25.0},  {".5", 0.5},     {"5.", 5.0},
        {"1e", 1.0},        {"1e+", 1.0},         {"1,5", 1.0},    {"abc", 0.0},
        {"", 0.0},          {"+-1", 0.0},         {"\v3", 3.0},    {"0x1.8p1", 3.0},
        {"0X10", 16.0},     {"0x", 0.0},          {"inf", kInf},   {"-Infinity", -kInf},
        {"INFINITYx", kInf}, {"1e999", kInf},     {"-1e999", -kInf}, {"nan", 0.0},
        {"-NaN(12)", 0.0},  {"1e-999", 0.0},
    };
    for (const auto& c : cases) {
        const double got = readRealField(c.field);
        EXPECT_FALSE(std::isnan(got)) << c.field;
        EXPECT_EQ(got, c.expected) << '"' << c.field << '"';
    }
    // Infinity becomes 0 here, not the largest finite number, and so does text that overflows,
    // such as "-1e999".
    EXPECT_EQ(readFiniteRealField("inf"), 0.0);
    EXPECT_EQ(readFiniteRealField("-1e999"), 0.0);
    EXPECT_EQ(readFiniteRealField("nan"), 0.0);
    EXPECT_EQ(readFiniteRealField("-3.25"), -3.25);
}

// MASTER stores its one real field clamped to 0..2, which shows whether a line ran.
TEST(CommandFraming, TrimmingSplittingAndWordMatching) {
    const struct {
        const char* line;
        float expectedGain;  // 1.0 = the default, the line did nothing
    } cases[] = {
        {"MASTER|0.5", 0.5f},
        {"  \tMASTER|0.5\r", 0.5f},
        {"MASTER|0.5|extra", 0.5f},
        {"MASTER| 0.5 ", 0.5f},
        {"MASTER|3", 2.0f},
        {"MASTER|inf", 2.0f},
        {"MASTER|-inf", 0.0f},
        {"MASTER|nan", 0.0f},
        {"MASTER||0.5", 0.0f},  // empty field 1 reads 0
        {"MASTER", 1.0f},
        {"MASTER |0.5", 1.0f},  // field 0 is not trimmed again
        {"master|0.5", 1.0f},
        {"MASTERX|0.5", 1.0f},
        {"|MASTER|0.5", 1.0f},
        {"", 1.0f},
        {" \r\n", 1.0f},
    };
    SamplerEngine engine("");
    for (const auto& c : cases) {
        // One engine serves all rows, so the gain goes back to 1.0 first. Otherwise a line that
        // did nothing would show the gain of the row before it.
        engine.master.update([](MasterSnapshot& m) { m.bus.masterGain = 1.0f; });
        dispatchCommandLine(engine, c.line);
        EXPECT_FLOAT_EQ(engine.master.current().bus.masterGain, c.expectedGain) << '"' << c.line << '"';
    }
}

// Every word with one field fewer than its minimum is ignored (and reported); with exactly
// the minimum it is taken.
TEST(CommandFraming, MinimumFieldCountsOfEveryWord) {
    const struct {
        const char* word;
        std::size_t minFields;
    } words[] = {
        {"PANIC", 1},        {"NOTE_OFF", 2},    {"KILL_CHANNEL", 2},  {"SET_JSON_DIR", 2},
        {"SET_SF2_DIR", 2},  {"RAW_MIDI", 4},    {"LIVE_CFG", 15},     {"PITCH_BEND", 3},
        {"MOD_WHEEL", 3},    {"MASTER", 2},      {"CH_MIX", 4},        {"FX_BYPASS", 3},
        {"FX", 13},          {"SPACE", 3},       {"MASTER_DSP", 11},   {"MASTER_LIMITER", 2},
        {"SEQ_TEMPO", 2},    {"SEQ_CLEAR", 4},   {"SEQ_QUEUE_CLEAR", 4}, {"SEQ_ADD", 11},
        {"SEQ_ZONE", 14},    {"SEQ_COMMIT", 1},  {"SEQ_QUEUE_COMMIT", 1}, {"SEQ_STOP", 1},
        {"VOICE", 10},       {"ZONE", 13},
    };
    ASSERT_EQ(std::size(words), 26u);
    SamplerEngine engine("");
    std::vector<std::string> reports;
    // Only the refusals count; a taken line may report its own trouble (a missing sample).
    engine.diagnosticSink = [&](const std::string& s) {
        // Looks for the prefix at position 0 only, so other reports that mention the same words
        // are left out.
        if (s.rfind("ignored command line", 0) == 0) reports.push_back(s);
    };
    for (const auto& w : words) {
        // The word itself counts as the first field: CH_MIX with 4 fields is "CH_MIX|1|1|1".
        const auto lineWith = [&](std::size_t fields) {
            std::string line = w.word;
            for (std::size_t i = 1; i < fields; ++i) line += "|1";
            return line;
        };
        reports.clear();
        dispatchCommandLine(engine, lineWith(w.minFields));
        EXPECT_TRUE(reports.empty()) << w.word << " with its minimum was refused";
        // A word that needs only itself has no shorter form; asking for 0 fields would build the
        // same valid line again.
        if (w.minFields > 1) {
            dispatchCommandLine(engine, lineWith(w.minFields - 1));
            EXPECT_EQ(reports.size(), 1u) << w.word << " with too few fields was not refused";
        }
    }
}

TEST(CommandFraming, TooFewFieldsChangeNothing) {
    SamplerEngine engine("");
    // Three fields where four are needed. Had it run, channel 3 would have volume 0.5 instead of
    // its starting 1.0.
    dispatchCommandLine(engine, "CH_MIX|3|0.5");
    dispatchCommandLine(engine, "SEQ_TEMPO");
    EXPECT_FLOAT_EQ(engine.render.channelStrips[3].volume, 1.0f);
    EXPECT_DOUBLE_EQ(engine.pattern.tempoBpm.load(), 120.0);
}

TEST(CommandFraming, IgnoredLinesAreReportedQuotedAndCut) {
    SamplerEngine engine("");
    std::vector<std::string> reports;
    dispatchCommandLine(engine, "BOGUS");  // no sink: nothing to observe, nothing must break
    engine.diagnosticSink = [&](const std::string& s) { reports.push_back(s); };
    dispatchCommandLine(engine, "PANIC");
    dispatchCommandLine(engine, "   ");
    // Neither a line that is taken nor a blank one is reported.
    EXPECT_TRUE(reports.empty());

    const std::string longWord = "NOPE" + std::string(500, 'x');
    dispatchCommandLine(engine, longWord);
    dispatchCommandLine(engine, "MASTER");
    ASSERT_EQ(reports.size(), 2u);
    // The word has 504 characters. The closing quote must follow directly after the 200th, and the
    // next check makes sure that the 201st appears nowhere.
    EXPECT_NE(reports[0].find('"' + longWord.substr(0, 200) + '"'), std::string::npos);
    EXPECT_EQ(reports[0].find(longWord.substr(0, 201)), std::string::npos);
    EXPECT_NE(reports[1].find("\"MASTER\""), std::string::npos);
}

// A line that came too late is not run; with answers on it still gets one, so a client
// that counts answers stays in step, and --verbose names it.
TEST(CommandFraming, LateLinesAreNotRunButAnsweredWhenAnswersAreOn) {
    SamplerEngine engine("");
    std::vector<std::string> reports;
    engine.diagnosticSink = [&](const std::string& s) { reports.push_back(s); };
    ConnectionSession session(engine);
    // Answers are off until REPLIES|1, so this late line gets an empty string, but it is still
    // reported.
    EXPECT_EQ(session.handleLine("SEQ_TEMPO|90", LineTiming::TooLate), "");
    EXPECT_EQ(session.handleLine("REPLIES|1"), "OK\n");
    EXPECT_EQ(session.handleLine("SEQ_TEMPO|100", LineTiming::TooLate),
              "ERR|not run: it may have waited over 1000 ms behind slower lines\n");
    // A blank line gets no answer even with answers on, so a client must not count one for it.
    EXPECT_EQ(session.handleLine("  ", LineTiming::TooLate), "");
    EXPECT_DOUBLE_EQ(engine.pattern.tempoBpm.load(), 120.0);
    // The two late commands make one report each and the blank line none, so index 1 is the
    // SEQ_TEMPO|100 line.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[1].find("\"SEQ_TEMPO|100\""), std::string::npos) << reports[1];
    // Being late applies to one call only: the same line, sent again in time, runs and is answered
    // with OK.
    EXPECT_EQ(session.handleLine("SEQ_TEMPO|100"), "OK\n");
    EXPECT_DOUBLE_EQ(engine.pattern.tempoBpm.load(), 100.0);
}

}  // namespace
