// Which voice names play what, on every road a name takes to a note: a VOICE line, a SEQ_ADD
// step and a live keyboard key (LIVE_CFG then a note-on). The names cover the manifest names
// and their aliases, the SoundFont references in their spellings, names at and past the
// length cap, the empty name and the forgiving fallbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Limits.h"
#include "commands/DispatchCommandLine.h"
#include "engine/SamplerEngine.h"
#include "support/SineFont.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// The factory bank, with one more bank index entry whose name reads like a lower-case
// SoundFont reference: it gives the drum kit a note offset under that name.
struct VoiceNameFixture {
    TempDir dir;
    SamplerEngine engine{""};

    VoiceNameFixture() {
        std::filesystem::copy(std::string(VELDRUN_SOURCE_DIR) + "/FactoryBank", dir.path(),
                              std::filesystem::copy_options::recursive);
        dir.writeText("bank-index.json", R"([
  {"name": "Factory_RhodesEP", "manifest": "Factory_RhodesEP.json", "displayName": "Electric Piano",
   "officialVoiceName": "Rhodes EP", "voiceType": "Piano"},
  {"name": "Factory_StandardDrums", "manifest": "Factory_StandardDrums.json",
   "displayName": "Standard Kit", "voiceType": "Drums", "drumNoteOffset": 12},
  {"name": "sf2:0:99:Standard Kit", "manifest": "Factory_StandardDrums.json", "drumNoteOffset": 12}
])");
        engine.setJsonDir(dir.path());
        EXPECT_TRUE(writeSineFont(dir.file("sine.sf2")));
        EXPECT_EQ(engine.loadSoundFontPath(dir.file("sine.sf2"), false), "");
    }

    // What one sample plays: its cache key and its pitch in cents from the sample's own.
    std::string label(const SampleRef& sample, double pitchRatio) const {
        std::string key = "?";
        for (const auto& [k, cached] : engine.samples.cache)
            if (cached == sample) key = k;
        return key + " " + std::to_string(std::lround(1200.0 * std::log2(pitchRatio)));
    }

    // The labels of the voices sounding, sorted; the pool is emptied after.
    std::string sounding() {
        std::vector<std::string> labels;
        for (ActiveSampleVoice& v : engine.render.voices) {
            // The step holds the pitch ratio times the sample's rate over the output's.
            if (v.active)
                labels.push_back(label(v.sample, v.step * engine.sampleRate.load() /
                                                     v.sample->sampleRate));
            v = ActiveSampleVoice{};
        }
        return joined(labels);
    }

    // The labels of the steps the building list holds, sorted; the list is emptied after.
    std::string stepped() {
        std::vector<std::string> labels;
        std::vector<PatternStep>& steps = engine.pattern.build.buildingList();
        for (const PatternStep& s : steps) labels.push_back(label(s.sample, s.start.pitchRatio));
        steps.clear();
        return joined(labels);
    }

    static std::string joined(std::vector<std::string> labels) {
        std::sort(labels.begin(), labels.end());
        std::string text;
        for (const std::string& l : labels) {
            if (!text.empty()) text += ", ";
            text += l;
        }
        return text;
    }
};

constexpr const char* kSine = "@SF2:0:0 -900";  // bank 0 program 0 at key 60 (root 69)
constexpr const char* kHigh = "@SF2:0:0 300";   // bank 0 program 5 at key 60 (root 57)
constexpr const char* kPiano = "ep_60_hard.flac 0";
constexpr const char* kBass = "bass_52.flac 800";
constexpr const char* kKit = "@SF2:0:0 -3300";  // the drum kit at key 36 (root 69)
constexpr const char* kKick = "kick.flac 0";

TEST(VoiceNameTable, EveryRoadPlaysTheSameVoiceForAName) {
    const std::string atCap(kMaxVoiceNameBytes, 'a');
    const std::string sf2AtCap = "SF2:0:5:" + std::string(kMaxVoiceNameBytes - 8, 'x');
    struct Case {
        std::string name;
        const char* plays;  // "" for nothing
    } melodic[] = {
        // Manifest names: the file's, the bank index's aliases, then the fallbacks.
        {"Factory_RhodesEP", kPiano},
        {"Electric Piano", kPiano},
        {"rhodes-ep", kPiano},  // only letters and digits count
        {"Rhodes", kPiano},     // a key holding the name
        {"Finger", kBass},
        {"Fat Bass", kBass},         // nothing like it: a bass name takes a bass
        {"Unknown Voice", kPiano},   // anything else takes a piano
        {"", kPiano},                // the empty name too, on the command roads
        {atCap, kPiano},
        {atCap + "a", ""},           // past the cap: unknown, no fallback
        // SoundFont references: "SF2:" or "sf2:", then bank, program and name.
        {"SF2:0:0:Sine", kSine},
        {"sf2:0:0:Sine", kSine},
        {"Sf2:0:0:Sine", kPiano},    // any other spelling is a manifest name
        {"SF2:0:5:x", kHigh},
        {"SF2:3:5:x", kHigh},        // a bank the font lacks: bank 0's program
        {"SF2:120:5:x", kHigh},      // banks 112..125 are variations of bank 0
        {"SF2:-1:5:x", kHigh},
        {"SF2:7:9:Sine", kSine},     // no such program: the preset's name
        {"SF2:7:9:Fat Bass", kBass}, // no such preset: the name part picks a manifest
        {"SF2:0:7", kPiano},         // no name part: the whole text after the prefix
        {"SF2:Sine", kSine},         // one field: bank 0 program 0
        {"SF2:", kSine},
        {"SF2::5:x", kHigh},
        {"SF2: 0 : 5 :x", kHigh},    // blanks before a number are skipped
        {"SF2:0x:5y:z", kHigh},      // a number's leading digits count
        {"SF2:0:0:Sine:more", kSine},
        {"SF2;0;5;x", kPiano},       // other separators: a manifest name
        {sf2AtCap, kHigh},
        {sf2AtCap + "x", ""},
    };
    VoiceNameFixture f;
    for (const Case& c : melodic) {
        SCOPED_TRACE(testing::Message()
                     << '"' << c.name.substr(0, 40) << "\" (" << c.name.size() << " bytes)");
        dispatchCommandLine(f.engine, "VOICE|1|" + c.name + "|60|100|1|1|0|0|0");
        EXPECT_EQ(f.sounding(), c.plays) << "VOICE";
        dispatchCommandLine(f.engine, "SEQ_ADD|0|1|" + c.name + "|60|100|1|1|0|0|0");
        EXPECT_EQ(f.stepped(), c.plays) << "SEQ_ADD";
        dispatchCommandLine(f.engine, "LIVE_CFG|1|0|59|0|0|100|1|" + c.name + "|1|0|0||1|0");
        dispatchCommandLine(f.engine, "RAW_MIDI|144|60|100");
        dispatchCommandLine(f.engine, "RAW_MIDI|128|60|0");
        // A live part without a voice stays silent: the empty name plays nothing there.
        EXPECT_EQ(f.sounding(), c.name.empty() ? "" : c.plays) << "live key";
    }

    // Drum use (channel 10, note 36, no offset of the caller's): the bank index's offset for
    // the name moves the key, except for a SoundFont reference.
    const Case drums[] = {
        {"Standard Kit", kKick},            // offset 12: key 48
        {"Factory_StandardDrums", kKick},
        {"SF2:128:0:Kit", kKit},
        {"sf2:128:0:Kit", kKit},
        {"SF2:128:40:Any", kKit},           // a kit the font lacks: kit 0
        // No preset: the kit's manifest, without its offset, whatever the spelling (even
        // where an index entry gives that text an offset).
        {"SF2:0:99:Standard Kit", ""},
        {"sf2:0:99:Standard Kit", ""},
    };
    for (const Case& c : drums) {
        SCOPED_TRACE(c.name);
        dispatchCommandLine(f.engine, "VOICE|10|" + c.name + "|36|100|1|1|0|1|0");
        EXPECT_EQ(f.sounding(), c.plays) << "VOICE";
        dispatchCommandLine(f.engine, "SEQ_ADD|0|10|" + c.name + "|36|100|1|1|0|1|0");
        EXPECT_EQ(f.stepped(), c.plays) << "SEQ_ADD";
    }
}

}  // namespace
