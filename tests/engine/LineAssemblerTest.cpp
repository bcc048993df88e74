/*
 * Checks how a LineAssembler turns reads cut at arbitrary places into whole lines. Each feed takes
 * one chunk and calls back for every non-empty line that a line feed ends; an unfinished line
 * waits in pending for the next feed. A line longer than maxLineBytes sets discarding, and input
 * is then dropped up to the next line feed. Since this state lives between calls, the reads of one
 * stream must go to one assembler in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/LineAssembler.h"

using namespace veldrun;

namespace {

// Copies the final state to out, when given, so a test can look at pending and discarding after
// the last read.
std::vector<std::string> assemble(const std::vector<std::string>& reads, std::size_t maxLine,
                                  LineAssembler* out = nullptr) {
    LineAssembler assembler;
    assembler.maxLineBytes = maxLine;
    std::vector<std::string> lines;
    for (const std::string& chunk : reads)
        assembler.feed(chunk.data(), chunk.size(),
                       [&lines](const std::string& line) { lines.push_back(line); });
    if (out != nullptr) *out = assembler;
    return lines;
}

struct AssemblyCase {
    const char* what;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
};

TEST(LineAssembler, CutsReadsIntoLines) {
    using V = std::vector<std::string>;
    const AssemblyCase cases[] = {
        {"two commands in one read", {"PANIC\nSTOP\n"}, V{"PANIC", "STOP"}},
        {"one command split across reads", {"PA", "NI", "C\n"}, V{"PANIC"}},
        {"carriage return is left for the command trimming", {"PANIC\r\n"}, V{"PANIC\r"}},
        {"empty lines call nothing", {"\n\nPANIC\n\n"}, V{"PANIC"}},
        {"unterminated last line is held back", {"PANIC\nSTOP"}, V{"PANIC"}},
        {"line feed alone in a later read", {"PANIC", "\n"}, V{"PANIC"}},
        {"line of exactly the bound is kept", {"12345678\n"}, V{"12345678"}},
        {"over-long line dropped up to its line feed", {"123456789\nOK\n"}, V{"OK"}},
        {"over-long line spread over reads", {"12345", "6789", "abc", "def\nOK\n"}, V{"OK"}},
        {"over-long line ending exactly at a read", {"123456789", "\n", "OK\n"}, V{"OK"}},
        {"held text plus a new read passing the bound", {"AB\nCDEFG", "HIJK\nOK\n"},
         V{"AB", "OK"}},
    };
    for (const AssemblyCase& c : cases) EXPECT_EQ(assemble(c.reads, 8), c.lines) << c.what;
}

TEST(LineAssembler, PendingTextNeverPassesTheBound) {
    LineAssembler state;
    const std::string chunk(6, 'x');
    // The first 6 bytes fit the bound of 8 and are held; the second read would make 12, so
    // discarding starts, and with no line feed it lasts to the end.
    assemble({chunk, chunk, chunk, chunk}, 8, &state);
    EXPECT_TRUE(state.discarding);
    EXPECT_LE(state.pending.size(), 8u);
}

TEST(LineAssembler, DefaultBoundIsOneMebibyte) {
    const std::string limit(std::size_t(1) << 20, 'a');
    LineAssembler assembler;
    std::vector<std::size_t> sizes;
    auto onLine = [&sizes](const std::string& line) { sizes.push_back(line.size()); };
    const std::string kept = limit + "\n";
    const std::string dropped = limit + "b\nOK\n";
    // The kept text is 1 048 577 bytes: 128 full reads, then its line feed alone in the next. The
    // dropped line is one byte longer, and only the OK after it arrives.
    for (const std::string* text : {&kept, &dropped})
        for (std::size_t at = 0; at < text->size(); at += 8192)
            assembler.feed(text->data() + at, std::min<std::size_t>(8192, text->size() - at),
                           onLine);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{limit.size(), 2}));
}

}  // namespace
