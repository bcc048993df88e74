// The strict MIDI file reader: what it gives for well-formed files (tempo map, track merge,
// running status, system exclusive and escapes, SMPTE time), and a refusal in one line for
// each way a file can be broken.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/Limits.h"
#include "midifile/SmfReader.h"
#include "support/MidiFileWriter.h"

using namespace veldrun;

namespace {

// Builds MIDI files as byte strings in memory, hands them to readMidiFile and checks either the
// events it returns or the reason it gives for refusing. Well-formed files go through
// expectEvents, which compares file.events row by row with a list of Seen, so the order of events
// is tested along with their contents. Refusal tests expect false and look for text in whyNot. The
// song from songBytes serves both sides: one test reads it whole, another cuts it at each shorter
// length.
struct Seen {
    uint32_t tick;
    double seconds;
    int track;
    int status, data1, data2;
};

void expectEvents(const MidiFile& file, const std::vector<Seen>& expected) {
    // A wrong count ends the helper here, because the loop below would index file.events past its
    // end. ASSERT leaves only this function, so the calling test still runs its remaining checks.
    ASSERT_EQ(file.events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MidiFileEvent& e = file.events[i];
        const Seen& x = expected[i];
        EXPECT_EQ(e.tick, x.tick) << "event " << i;
        EXPECT_NEAR(e.seconds, x.seconds, 1e-9) << "event " << i;
        EXPECT_EQ(e.track, x.track) << "event " << i;
        EXPECT_EQ(int(e.status), x.status) << "event " << i;
        EXPECT_EQ(int(e.data1), x.data1) << "event " << i;
        EXPECT_EQ(int(e.data2), x.data2) << "event " << i;
    }
}

// Three tracks: tempo changes in the first and the last, notes with running status in the
// second and third, a system exclusive message split by an F7 escape, a text event between
// running-status notes (a meta event ends running status, so the next note names its own).
std::string songBytes() {
    // The first number of each pair is an absolute tick, not a delta time, so the rows of a track
    // have to stay in time order.
    const std::string tempo = midiTrackBody({{0, midiTempo(500000)}, {960, midiTempo(1000000)}});
    // The note at tick 480 takes its 0x90 from the note before it, and its velocity 0 must come
    // back as 0x90, not turned into a note-off. The sysex, its escape and the text event give no
    // rows in the expected list.
    const std::string melody = midiTrackBody({
        {0, midiBytes({0xF0, 0x03, 0x43, 0x12, 0x00})},  // a sysex without its F7 ...
        {0, midiBytes({0xF7, 0x02, 0x10, 0xF7})},        // ... ends in an escape
        {0, midiBytes({0x90, 60, 100})},
        {480, midiBytes({60, 0})},                       // running status
        {480, midiBytes({0xC0, 5})},
        {960, midiBytes({0xFF, 0x01, 0x02, 'h', 'i'})},
        {960, midiBytes({0xE0, 0x00, 0x40})},
    });
    // A reader that took tempo from the first track alone would miss the change at tick 1440 and
    // put tick 1920 at 3.0 s instead of 2.25 s.
    const std::string drums = midiTrackBody({
        {480, midiBytes({0x99, 36, 90})},
        {1440, midiBytes({0xD9, 7})},
        {1440, midiTempo(250000)},
        {1920, midiBytes({0x89, 36, 0})},
    });
    // The order of the bodies fixes the track numbers in the expected rows: tempo is 0, melody 1,
    // drums 2.
    return midiFileBytes(480, {tempo, melody, drums});
}

}  // namespace

// Three events share tick 480: they must come out by track number, and within track 1 in the order
// of the file, the note before the program change.
TEST(SmfReader, MergesTracksInTimeThroughTheTempoMapOfEveryTrack) {
    MidiFile file;
    std::string whyNot;
    ASSERT_TRUE(readMidiFile(songBytes(), file, whyNot)) << whyNot;
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.trackCount, 3);
    EXPECT_EQ(file.ticksPerQuarter, 480);
    // 960 ticks a second to tick 960 (1 s), 480 to tick 1440 (2 s), then 1920 (the third
    // track's tempo change).
    expectEvents(file, {{0, 0.0, 1, 0x90, 60, 100},
                        {480, 0.5, 1, 0x90, 60, 0},
                        {480, 0.5, 1, 0xC0, 5, 0},
                        {480, 0.5, 2, 0x99, 36, 90},
                        {960, 1.0, 1, 0xE0, 0x00, 0x40},
                        {1440, 2.0, 2, 0xD9, 7, 0},
                        {1920, 2.25, 2, 0x89, 36, 0}});
    EXPECT_EQ(file.lengthTicks, 1920u);
    EXPECT_NEAR(file.lengthSec, 2.25, 1e-9);
}

// The division comes to 0xE728: the high byte 0xE7 is -25 in two's complement, the low byte 40 the
// ticks in a frame. Tick 500 is therefore 0.5 s, and the tempo event must not change that.
TEST(SmfReader, SmpteTimeAndForeignChunks) {
    // 25 frames a second of 40 ticks: 1000 ticks a second whatever the tempo says.
    const int smpte25x40 = (0x100 - 25) << 8 | 40;
    // The header promises one track, so the XFIH chunk has to be skipped by its length without
    // being counted as that track.
    std::string bytes = midiHeader(0, 1, smpte25x40) + midiChunk("XFIH", "ignored") +
                        midiChunk("MTrk", midiTrackBody({{0, midiTempo(1000000)},
                                                         {500, midiBytes({0x90, 64, 1})},
                                                         {1500, midiBytes({0x80, 64, 0})}}));
    MidiFile file;
    std::string whyNot;
    ASSERT_TRUE(readMidiFile(bytes, file, whyNot)) << whyNot;
    EXPECT_EQ(file.ticksPerQuarter, 0);
    expectEvents(file, {{500, 0.5, 0, 0x90, 64, 1}, {1500, 1.5, 0, 0x80, 64, 0}});
    EXPECT_NEAR(file.lengthSec, 1.5, 1e-9);
}

// The loop starts at the empty file and stops one byte short of the whole. Cuts that fall exactly
// between two chunks must fail too, since the header still promises three tracks.
TEST(SmfReader, EveryFileCutShortIsRefused) {
    const std::string whole = songBytes();
    for (std::size_t size = 0; size < whole.size(); ++size) {
        MidiFile file;
        // Declared inside the loop, so a reason left from an earlier cut cannot satisfy the check
        // for a non-empty one.
        std::string whyNot;
        EXPECT_FALSE(readMidiFile(whole.substr(0, size), file, whyNot)) << "cut at " << size;
        EXPECT_FALSE(whyNot.empty());
        EXPECT_EQ(whyNot.find('\n'), std::string::npos) << whyNot;
    }
}

TEST(SmfReader, BrokenFilesAreRefusedWithTheReason) {
    // Wraps a body in a one-track file with a matching chunk length, so that the fault under test
    // lies in the events and not in the chunks around them.
    const auto track = [](const std::string& body) {
        return midiHeader(0, 1, 96) + midiChunk("MTrk", body);
    };
    const auto note = midiBytes({0x90, 60, 100});
    // 0x0FFFFFFF is the largest delta time four bytes can hold. Eight of them add up to
    // 2147483640, still within 2147483647; the ninth passes it.
    std::string pastTwoToThe31;
    for (int i = 0; i < 9; ++i) pastTwoToThe31 += midiVarLen(0x0FFFFFFF) + note;
    const struct {
        const char* name;
        std::string bytes;
        // A fragment of the expected message, which ties these rows to the reader's wording. Some
        // fragments carry values from the bytes: 0x3C is the key 60 that stands without a status
        // byte, and 4294967295 is the length 0xFFFFFFFF read as unsigned.
        const char* reason;
    } cases[] = {
        {"no header", "RIFF....WAVEfmt ", "does not start with an MThd"},
        {"short header", midiChunk("MThd", midiBytes({0, 0, 0, 1})), "does not start"},
        {"header length past the end",
         "MThd" + midiBytes({0, 0, 0, 99, 0, 0, 0, 1, 0, 96}), "MThd header's length"},
        {"format 3", midiHeader(3, 1, 96) + midiChunk("MTrk", ""), "format 3"},
        {"no ticks per quarter", midiHeader(0, 1, 0) + midiChunk("MTrk", ""), "0 ticks"},
        {"SMPTE rate 26", midiHeader(0, 1, (0x100 - 26) << 8 | 4) + midiChunk("MTrk", ""),
         "SMPTE"},
        {"too many tracks", midiHeader(1, int(kMaxMidiFileTracks) + 1, 96), "tracks, more than"},
        {"fewer tracks than the header", midiHeader(1, 2, 96) + midiChunk("MTrk", ""),
         "after 1 of its 2 tracks"},
        {"track length 0xFFFFFFFF",
         midiHeader(0, 1, 96) + "MTrk" + midiBytes({0xFF, 0xFF, 0xFF, 0xFF}) + note,
         "length 4294967295 runs past the end of the file"},
        {"delta times past 2^31", track(pastTwoToThe31), "add up past 2147483647"},
        {"delta time of five bytes", track(midiBytes({0x81, 0x80, 0x80, 0x80, 0x00}) + note),
         "longer than four bytes"},
        {"running status after a sysex",
         track(midiBytes({0x00, 0x90, 60, 100, 0x00, 0xF0, 0x01, 0xF7, 0x00, 60, 0})),
         "data byte 0x3C where a status byte belongs"},
        {"running status after a meta event",
         track(midiBytes({0x00, 0x90, 60, 100}) + midiVarLen(0) + midiTempo(500000) +
               midiBytes({0x00, 60, 0})),
         "where a status byte belongs"},
        {"a data byte first", track(midiBytes({0x00, 60, 100})), "where a status byte"},
        {"a status byte as data", track(midiBytes({0x00, 0x90, 60, 0x80})),
         "status byte where its data belongs"},
        {"a real-time byte", track(midiBytes({0x00, 0xF8})), "0xF8 cannot stand"},
        {"sysex longer than its track", track(midiBytes({0x00, 0xF0, 0x7F, 0x01})),
         "system exclusive message runs past"},
        {"escape longer than its track", track(midiBytes({0x00, 0xF7, 0x05, 0x01})),
         "system exclusive message runs past"},
        {"meta longer than its track", track(midiBytes({0x00, 0xFF, 0x01, 0x7F, 'a'})),
         "meta event runs past"},
        {"tempo of two bytes", track(midiBytes({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})),
         "tempo event holds 2 bytes"},
        {"note cut inside its track", track(midiBytes({0x00, 0x90, 60})),
         "channel message runs past"},
    };
    for (const auto& c : cases) {
        MidiFile file;
        std::string whyNot;
        EXPECT_FALSE(readMidiFile(c.bytes, file, whyNot)) << c.name;
        EXPECT_NE(whyNot.find(c.reason), std::string::npos) << c.name << ": " << whyNot;
        EXPECT_EQ(whyNot.find('\n'), std::string::npos) << c.name;
    }
}

// The end of the track takes a place under the cap although it does not appear in file.events:
// kMaxMidiFileEvents - 1 program changes are accepted, and one more is refused.
TEST(SmfReader, TheEventCapIsCheckedWhileReading) {
    // Program changes with running status, two bytes an event, and the end of the track.
    const auto bodyOf = [](std::size_t events) {
        // The first event carries the status byte and is already in the body, so the loop counts
        // from 1. The result holds the requested number only for one event or more.
        std::string body = midiBytes({0x00, 0xC0, 0x00});
        for (std::size_t i = 1; i < events; ++i) body += midiBytes({0x00, 0x01});
        return body + midiBytes({0x00, 0xFF, 0x2F, 0x00});
    };
    MidiFile file;
    std::string whyNot;
    ASSERT_TRUE(readMidiFile(midiFileBytes(96, {bodyOf(kMaxMidiFileEvents - 1)}), file, whyNot))
        << whyNot;
    EXPECT_EQ(file.events.size(), kMaxMidiFileEvents - 1);
    EXPECT_FALSE(readMidiFile(midiFileBytes(96, {bodyOf(kMaxMidiFileEvents)}), file, whyNot));
    // The cap is spelled out as a number here, so this text has to change together with
    // kMaxMidiFileEvents.
    EXPECT_NE(whyNot.find("more than 1048576 events"), std::string::npos) << whyNot;
}
