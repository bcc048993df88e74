// veldrun-render's fonts: --sf2 files in the order given and --sf2-dir (a folder read in
// sorted path order, or one font file) decide which font plays a program; a path that is
// missing or no font ends the render with exit status 1 and the reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ProcessHarness.h"
#include "RenderE2eHarness.h"
#include "support/MidiFileWriter.h"
#include "support/Sf2Writer.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

// Program 0 is a looped sine of 100 points at 44 100 Hz (441 Hz) on originalPitch: key 69
// sounds 441 Hz when it is 69, 882 Hz when it is 57.
void writeSineFont(const std::string& path, uint8_t originalPitch) {
    // The 4400 points written below are 44 whole periods of 100, so the end of the loop meets its
    // start in phase and the pitch stays steady while the note is held.
    Sf2TestFont font;
    Sf2TestSample sine;
    for (int i = 0; i < 4400; ++i)
        sine.data.push_back(int16_t(std::lround(20000.0 * std::sin(2.0 * M_PI * i / 100.0))));
    sine.loopEnd = 4400;
    sine.originalPitch = originalPitch;
    font.samples.push_back(sine);
    // Sample mode 1 loops the sample continuously. The sample id comes last in its zone, as the
    // SoundFont format requires, and 0 is the index of the sample pushed above.
    font.instruments.push_back({"Sine", {{gen(sf2gen::kSampleModes, 1), gen(sf2gen::kSampleId, 0)}}});
    font.presets.push_back({"Sine", 0, 0, {{gen(sf2gen::kInstrument, 0)}}});
    ASSERT_TRUE(writeBytes(path, sf2FileBytes(font.lists())));
}

TEST(RenderFontOptions, NamedFontsDecideTheProgramOrEndTheRender) {
    TempDir dir;
    dir.makeDir("fonts");
    // Sorted order puts high.sf2 before low.sf2, so the folder ends with the 441 Hz font. The
    // files are written the other way round, so reading them in order of creation would give 882
    // Hz and fail.
    const std::string low = dir.file("fonts/low.sf2"), high = dir.file("fonts/high.sf2");
    writeSineFont(low, 69);
    writeSineFont(high, 57);
    const std::string top = dir.file("top.sf2");  // high's twin, outside the folder
    writeSineFont(top, 57);
    const std::string song = dir.file("a4.mid");
    // One note on key 69 lasting 480 ticks. At 480 ticks to the quarter note and with no tempo
    // event, MIDI's default of 120 beats per minute makes that 0.5 s, which covers the stretch
    // measured below.
    ASSERT_TRUE(writeBytes(song, midiFileBytes(480, {midiTrackBody({
                                                         {0, midiBytes({0x90, 69, 100})},
                                                         {480, midiBytes({0x80, 69, 0})},
                                                     })})));
    struct Case {
        const char* name;
        std::vector<std::string> fonts;
        double hz;            // 0: refused
        const char* reason;   // what the refusal says
    } cases[] = {
        {"--sf2 in order: the last wins", {"--sf2", low, "--sf2", high}, 882.0, nullptr},
        {"--sf2 the other way round", {"--sf2", high, "--sf2", low}, 441.0, nullptr},
        {"a folder: sorted, high.sf2 then low.sf2", {"--sf2-dir", dir.file("fonts")}, 441.0, nullptr},
        {"--sf2-dir naming a font file", {"--sf2-dir", high}, 882.0, nullptr},
        {"--sf2 after --sf2-dir wins", {"--sf2-dir", dir.file("fonts"), "--sf2", top}, 882.0, nullptr},
        {"a font is read once: the folder's order stands",
         {"--sf2-dir", dir.file("fonts"), "--sf2", high}, 441.0, nullptr},
        {"a missing --sf2", {"--sf2", low, "--sf2", dir.file("missing.sf2")}, 0.0,
         "missing.sf2: No such file or directory"},
        {"a missing --sf2-dir", {"--sf2-dir", dir.file("nowhere")}, 0.0, "nowhere: No such file"},
        {"a folder given to --sf2", {"--sf2", dir.file("fonts")}, 0.0, "a folder, not a SoundFont"},
        {"a MIDI file given as a font", {"--sf2", song}, 0.0, "not a RIFF sfbk file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--midi", song, "--seconds", "0.5", "--no-reverb",
                                         "--out", dir.file("out.wav")};
        args.insert(args.end(), c.fonts.begin(), c.fonts.end());
        // The cases share one output path. A file left by an earlier case would make a refused
        // render look as if it had written something. The result is ignored because the file need
        // not exist.
        std::remove(dir.file("out.wav").c_str());
        ChildProcess render;
        spawnProgram(render, "veldrun-render", args, dir.root, SpawnOptions{"", dir.root, "", 0});
        const std::optional<int> status = waitForExit(render, 60s);
        const std::string err = readWholeFile(render.stderrPath);
        // The reason is null in the cases that play, so it may be read in this branch only.
        if (c.hz == 0.0) {
            EXPECT_EQ(status, 1);
            EXPECT_NE(err.find(c.reason), std::string::npos) << err;
            EXPECT_NE(access(dir.file("out.wav").c_str(), F_OK), 0) << "no output is written";
            continue;
        }
        ASSERT_EQ(status, 0) << err;
        WavAudio audio;
        ASSERT_TRUE(readWav(dir.file("out.wav"), audio));
        // 10 cents is about 2.5 Hz at 441 Hz, while the wrong font would be a whole octave off,
        // 1200 cents.
        EXPECT_LT(std::abs(centsBetween(pitchBetween(audio, 0.1, 0.3), c.hz)), 10.0);
    }
}

}  // namespace
