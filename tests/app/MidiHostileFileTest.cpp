// veldrun-render --midi against hostile files, each made here: every one either renders or
// is refused with one line and exit status 1, and none hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ProcessHarness.h"
#include "support/MidiFileWriter.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;
using namespace std::chrono_literals;

namespace {

const std::string kNoteOn = midiBytes({0x90, 60, 100});

std::string oneTrack(const std::string& body, int division = 96) {
    return midiHeader(0, 1, division) + midiChunk("MTrk", body);
}

// count events a tick apart, each the same three bytes.
std::string repeated(std::size_t count, const std::string& event) {
    std::string body;
    body.reserve(count * (event.size() + 1) + 4);
    for (std::size_t i = 0; i < count; ++i) body += midiVarLen(1) + event;
    return oneTrack(body + midiBytes({0x00, 0xFF, 0x2F, 0x00}), 960);
}

std::string oneNoteTracks(int tracks) {
    const std::string body =
        midiTrackBody({{0, kNoteOn}, {96, midiBytes({0x80, 60, 0})}});
    return midiFileBytes(96, std::vector<std::string>(std::size_t(tracks), body));
}

// A split system exclusive message: its first part, then an F7 escape with the rest.
std::string escaped() {
    return oneTrack(midiTrackBody({{0, midiBytes({0xF0, 0x02, 0x43, 0x12})},
                                   {0, midiBytes({0xF7, 0x02, 0x10, 0xF7})},
                                   {0, kNoteOn},
                                   {48, midiBytes({0x80, 60, 0})}}));
}

// The slowest tempo the format can say (16.7 s a quarter), one tick a quarter and the
// longest delta time: 142 years in 40 bytes.
std::string years() {
    return oneTrack(midiTrackBody({{0, midiTempo(0xFFFFFF)}, {0x0FFFFFFF, kNoteOn}}), 1);
}

}  // namespace

TEST(MidiHostileFile, EveryFileRendersOrIsRefusedInOneLine) {
    const std::string escapedFile = escaped();
    std::string pastTwoToThe31;
    for (int i = 0; i < 9; ++i) pastTwoToThe31 += midiVarLen(0x0FFFFFFF) + kNoteOn;
    const std::string cutTrack = midiTrackBody({{0, kNoteOn}, {96, midiBytes({0x80, 60, 0})}});
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> args;
        const char* refusal;  // nullptr: the file renders
    } cases[] = {
        {"an F7 escape", escapedFile, {}, nullptr},
        {"running status after a system exclusive message",
         oneTrack(midiBytes({0x00, 0x90, 60, 100, 0x00, 0xF0, 0x01, 0xF7, 0x10, 60, 0})), {},
         "where a status byte belongs"},
        {"a file cut short", escapedFile.substr(0, escapedFile.size() - 5), {},
         "runs past the end of the file"},
        {"track length 0xFFFFFFFF",
         midiHeader(0, 1, 96) + "MTrk" + midiBytes({0xFF, 0xFF, 0xFF, 0xFF}) + cutTrack, {},
         "length 4294967295"},
        {"track length one past the end",
         midiHeader(0, 1, 96) + "MTrk" + midiBytes({0, 0, 0, int(cutTrack.size() + 1)}) + cutTrack,
         {}, "runs past the end of the file"},
        {"delta times past 2^31 ticks", oneTrack(pastTwoToThe31), {}, "add up past 2147483647"},
        {"142 years in 40 bytes", years(), {}, "pass --seconds"},
        {"142 years with --seconds", years(), {"--seconds", "0.1"}, nullptr},
        {"10^5 note-offs without note-ons", repeated(100000, midiBytes({0x80, 60, 0})),
         {"--seconds", "0.1"}, nullptr},
        {"8000 one-note tracks", oneNoteTracks(8000), {"--seconds", "0.1"}, nullptr},
        {"2 x 10^5 notes", repeated(200000, kNoteOn), {"--seconds", "0.1"}, nullptr},
    };
    TempDir dir;
    const std::string fonts = dir.makeDir("no-fonts");
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = dir.file("hostile" + std::to_string(++n) + ".mid");
        ASSERT_TRUE(writeBytes(path, c.bytes));
        std::vector<std::string> args{"--midi", path, "--sf2-dir", fonts, "--out",
                                      dir.file("out.wav")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess render;
        spawnProgram(render, "veldrun-render", args, dir.root, SpawnOptions{"", dir.root, "", 0});
        // A bound against a hang only: how fast each case runs is measured by
        // bench/hostile-midi.sh.
        const std::optional<int> status = waitForExit(render, 60s);
        const std::string error = readWholeFile(render.stderrPath);
        if (c.refusal == nullptr) {
            EXPECT_EQ(status, 0) << c.name << ": " << error;
            continue;
        }
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << c.name << ": " << error;
        EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.refusal), std::string::npos) << c.name << ": " << error;
    }
}
