// Commands that need files read them without the engine mutex, and what a client observes
// stays as if each command ran whole under it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/DispatchCommandLine.h"
#include "engine/FetchTestSeam.h"
#include "engine/SamplerEngine.h"
#include "support/FlacWriter.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// A manifest folder whose voice "Piano" plays pianoSample, with FLAC files of the given
// lengths (frames) in its "Samples" folder.
void writeBank(const TempDir& dir, const std::string& folder, const std::string& pianoSample,
               const std::vector<std::pair<std::string, int>>& samples) {
    dir.writeText(folder + "/Piano.json",
                  R"({"name": "Piano", "zones": [{"sample": ")" + pianoSample + R"("}]})");
    dir.makeDir(folder + "/Samples");
    for (const auto& [name, frames] : samples)
        ASSERT_TRUE(writeSineFlac(dir.file(folder + "/Samples/" + name), 440.0, frames, 0.5));
}

struct TwoBanks {
    TempDir dir;
    std::string a, b;  // "tone.flac" has 1000 frames in a, 3000 in b
    TwoBanks() {
        writeBank(dir, "A", "tone.flac", {{"tone.flac", 1000}, {"only-a.flac", 500}});
        writeBank(dir, "B", "tone.flac", {{"tone.flac", 3000}});
        a = dir.file("A");
        b = dir.file("B");
    }
};

const ActiveSampleVoice* voiceOn(const SamplerEngine& engine, int channel) {
    for (const ActiveSampleVoice& v : engine.render.voices)
        if (v.active && v.channel == channel) return &v;
    return nullptr;
}

// Each call of the hook checks that the mutex is free while files are read.
std::function<void()> expectReadsUnlocked(SamplerEngine& engine, int& reads) {
    return [&engine, &reads] {
        ++reads;
        ASSERT_TRUE(engine.engineMutex.try_lock()) << "files were read under the mutex";
        engine.engineMutex.unlock();
    };
}

TEST(FileLocking, CommandsSeeTheEffectOfThePreviousCommand) {
    TwoBanks banks;
    SamplerEngine engine("");
    int reads = 0;
    ScopedAfterUnlockedReadHook readsUnlocked(expectReadsUnlocked(engine, reads));

    dispatchCommandLine(engine, "SET_JSON_DIR|" + banks.a);
    dispatchCommandLine(engine, "VOICE|3|Piano|60|100|0.5|1|0|0|0");
    ASSERT_NE(voiceOn(engine, 3), nullptr);
    EXPECT_EQ(voiceOn(engine, 3)->sample->frames, 1000);
    EXPECT_EQ(reads, 2);  // the manifest, then the sample of the zone the note chose

    dispatchCommandLine(engine, "SET_JSON_DIR|" + banks.b);
    dispatchCommandLine(engine, "VOICE|4|Piano|60|100|0.5|1|0|0|0");
    ASSERT_NE(voiceOn(engine, 4), nullptr);
    EXPECT_EQ(voiceOn(engine, 4)->sample->frames, 3000);

    // A first ZONE of a sample, then the channel's fade: the fade finds the voice.
    dispatchCommandLine(engine, "SET_JSON_DIR|" + banks.a);
    dispatchCommandLine(engine, "ZONE|5|only-a.flac|1|0|0|0|0|2|0.25|0.8|0|0");
    dispatchCommandLine(engine, "NOTE_OFF|5");
    ASSERT_NE(voiceOn(engine, 5), nullptr);
    EXPECT_TRUE(voiceOn(engine, 5)->fadeOut);

    // A first live note of a voice, then its note-off: the release finds the voice.
    dispatchCommandLine(engine, "SET_JSON_DIR|" + banks.b);
    dispatchCommandLine(engine, "LIVE_CFG|1|0|0|0|0|100|1|Piano|1|0|0||1|0");
    dispatchCommandLine(engine, "RAW_MIDI|144|60|100");
    ASSERT_NE(voiceOn(engine, 1), nullptr);
    EXPECT_EQ(voiceOn(engine, 1)->sample->frames, 3000);
    const double heldGate = voiceOn(engine, 1)->durationSec;
    dispatchCommandLine(engine, "RAW_MIDI|128|60|0");
    EXPECT_LT(voiceOn(engine, 1)->durationSec, heldGate);

    // Steps of a pattern: the sample and voice fetched first are stored with the step.
    dispatchCommandLine(engine, "SEQ_CLEAR|1920|120|480");
    dispatchCommandLine(engine, "SET_JSON_DIR|" + banks.a);
    dispatchCommandLine(engine, "SEQ_ZONE|0|10|only-a.flac|1|0|0|0|0|0.4|0.3|0.9|0|0");
    dispatchCommandLine(engine, "SEQ_ADD|480|10|Piano|60|100|0.5|1|0|0|0");
    ASSERT_EQ(engine.pattern.build.pendingEvents.size(), 2u);
    EXPECT_EQ(engine.pattern.build.pendingEvents[0].sample->frames, 500);
    EXPECT_EQ(engine.pattern.build.pendingEvents[1].sample->frames, 1000);
}

TEST(FileLocking, EveryZoneOfASoundFontNoteIsReadUnlocked) {
    TempDir dir;
    // A left and a right zone, each with its own sample.
    Sf2TestFont font = simpleFont("Pair", 0, 0, 3000);
    font.samples.push_back(font.samples[0]);
    font.samples[1].data.resize(5000);
    font.instruments[0].bags = {{gen(sf2gen::kPan, -500), gen(sf2gen::kSampleId, 0)},
                                {gen(sf2gen::kPan, 500), gen(sf2gen::kSampleId, 1)}};
    dir.makeDir("sf2");
    ASSERT_TRUE(writeBytes(dir.file("sf2/pair.sf2"), sf2FileBytes(font.lists())));
    SamplerEngine engine("");
    dispatchCommandLine(engine, "SET_SF2_DIR|" + dir.file("sf2"));
    int reads = 0;
    ScopedAfterUnlockedReadHook hook([&] {
        // Gone once read: a sample left for the locked path could not be decoded there.
        if (reads++ == 0) std::rename(dir.file("sf2/pair.sf2").c_str(), dir.file("gone").c_str());
    });
    dispatchCommandLine(engine, "VOICE|3|SF2:0:0:Pair|60|100|0.5|1|0|0|0");
    EXPECT_EQ(reads, 1);
    std::vector<int> frames;
    for (const ActiveSampleVoice& v : engine.render.voices)
        if (v.active) frames.push_back(v.sample->frames);
    EXPECT_EQ(frames, (std::vector<int>{3000, 5000}));
}

TEST(FileLocking, FolderChangeDuringAReadKeepsTheOldFolderOutOfTheCaches) {
    TwoBanks banks;
    // Folder C names another sample for Piano: a manifest read from A must not be cached.
    writeBank(banks.dir, "C", "other.flac", {{"other.flac", 2000}});
    for (const auto& [line, newFolder, channel, frames] :
         std::vector<std::tuple<std::string, std::string, int, int>>{
             {"ZONE|3|tone.flac|1|0|0|0|0|2|0.25|0.8|0|0", banks.b, 3, 3000},
             {"VOICE|3|Piano|60|100|0.5|1|0|0|0", banks.dir.file("C"), 3, 2000},
         }) {
        SamplerEngine engine(banks.a);
        int reads = 0;
        ScopedAfterUnlockedReadHook hook([&, folder = newFolder] {
            // The first read has finished but is not published: the folder changes now.
            if (reads++ == 0) engine.setJsonDir(folder);
        });
        dispatchCommandLine(engine, line);
        SCOPED_TRACE(line);
        ASSERT_NE(voiceOn(engine, channel), nullptr);
        EXPECT_EQ(voiceOn(engine, channel)->sample->frames, frames);
        ASSERT_EQ(engine.samples.cache.size(), 1u);
        EXPECT_EQ(engine.samples.cache.begin()->second->frames, frames);
        if (line.starts_with("VOICE")) {
            ASSERT_EQ(engine.library.voiceZoneCache.count("piano"), 1u);
            EXPECT_EQ(engine.library.voiceZoneCache["piano"].at(0).sample, "other.flac");
        }
    }
}

TEST(FileLocking, SampleRequestedTwiceAtOnceEndsAsOneCacheEntry) {
    TwoBanks banks;
    SamplerEngine engine(banks.a);
    std::atomic<int> reads{0};
    ScopedAfterUnlockedReadHook hook([&] {
        // The first command has decoded the sample; a second one asks for it before it is
        // published, and runs to its end.
        if (reads++ == 0)
            std::thread([&] {
                dispatchCommandLine(engine, "ZONE|4|tone.flac|1|0|0|0|0|2|0.25|0.8|0|0");
            }).join();
    });
    dispatchCommandLine(engine, "ZONE|3|tone.flac|1|0|0|0|0|2|0.25|0.8|0|0");
    EXPECT_EQ(reads, 2);  // both decoded it
    ASSERT_EQ(engine.samples.cache.size(), 1u);
    ASSERT_NE(voiceOn(engine, 3), nullptr);
    ASSERT_NE(voiceOn(engine, 4), nullptr);
    EXPECT_EQ(voiceOn(engine, 3)->sample, engine.samples.cache["tone.flac"]);
    EXPECT_EQ(voiceOn(engine, 4)->sample, engine.samples.cache["tone.flac"]);
}

TEST(FileLocking, SoundFontScanNumbersBanksAsItPublishesThem) {
    TempDir dir;
    ASSERT_TRUE(writeBytes(dir.file("a.sf2"), sf2FileBytes(simpleFont("Alpha", 0, 0, 300).lists())));
    dir.makeDir("sub");
    ASSERT_TRUE(
        writeBytes(dir.file("sub/b.sf2"), sf2FileBytes(simpleFont("Beta", 0, 1, 700).lists())));
    SamplerEngine engine("");
    dispatchCommandLine(engine, "SET_SF2_DIR|" + dir.path());
    dispatchCommandLine(engine, "SET_SF2_DIR|" + dir.path());  // nothing new the second time
    ASSERT_EQ(engine.soundFonts.banks.size(), 2u);
    for (size_t bank = 0; bank < 2; ++bank) {
        const bool alpha = engine.soundFonts.banks[bank]->path == dir.file("a.sf2");
        const auto& zones = engine.soundFonts.presetZones.at(alpha ? "sf2_0_0" : "sf2_0_1");
        EXPECT_EQ(zones.at(0).sample, "@SF2:" + std::to_string(bank) + ":0");
    }
    dispatchCommandLine(engine, "VOICE|3|SF2:0:1:Beta|60|100|0.5|1|0|0|0");
    ASSERT_NE(voiceOn(engine, 3), nullptr);
    EXPECT_EQ(voiceOn(engine, 3)->sample->frames, 700);
}

// Several connections at once with the audio thread rendering: folder changes, SoundFont
// scans, first uses of samples and voices, live notes. ThreadSanitizer runs this one.
TEST(FileLockingThreads, CommandThreadsAndRenderingStayConsistent) {
    TwoBanks banks;
    const Sf2TestFont font = simpleFont("Organ", 0, 0, 4000);
    banks.dir.makeDir("SoundFonts");
    ASSERT_TRUE(writeBytes(banks.dir.file("SoundFonts/organ.sf2"), sf2FileBytes(font.lists())));

    SamplerEngine engine(banks.a);
    std::atomic<bool> running{true};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        std::vector<float> out(256);
        while (running) {
            engine.renderAudioBlock(out.data(), 128);
            for (float x : out)
                if (!std::isfinite(x)) finite = false;
        }
    });
    constexpr int kRounds = 40;
    std::vector<std::thread> connections;
    connections.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            dispatchCommandLine(engine, "SET_JSON_DIR|" + (i % 2 ? banks.b : banks.a));
    });
    connections.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            dispatchCommandLine(engine, "SET_SF2_DIR|" + banks.dir.file("SoundFonts"));
            dispatchCommandLine(engine, "ZONE|5|tone.flac|1|0|0|0|0|0.1|0.05|0.5|0|0");
            dispatchCommandLine(engine, "ZONE|6|@SF2:0:0|1|0|0|0|0|0.1|0.05|0.5|0|0");
            dispatchCommandLine(engine, "VOICE|7|SF2:0:0:Organ|60|100|0.1|0.5|0|0|0");
        }
    });
    connections.emplace_back([&] {
        dispatchCommandLine(engine, "SET_SF2_DIR|" + banks.dir.file("SoundFonts"));
        dispatchCommandLine(engine, "LIVE_CFG|1|0|0|0|0|100|1|Piano|1|0|1|Organ|1|0");
        for (int i = 0; i < kRounds; ++i) {
            dispatchCommandLine(engine, "RAW_MIDI|144|" + std::to_string(48 + i % 24) + "|90");
            dispatchCommandLine(engine, "VOICE|8|Piano|60|100|0.1|0.5|0|0|0");
            dispatchCommandLine(engine, "RAW_MIDI|128|" + std::to_string(48 + i % 24) + "|0");
        }
    });
    for (std::thread& t : connections) t.join();
    running = false;
    audio.join();

    EXPECT_TRUE(finite);
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    EXPECT_EQ(engine.soundFonts.banks.size(), 1u);
    // The last folder is B: a cached "tone.flac" can only be B's.
    ASSERT_EQ(engine.library.jsonDir, banks.b);
    if (engine.samples.cache.count("tone.flac")) {
        EXPECT_EQ(engine.samples.cache["tone.flac"]->frames, 3000);
    }
    for (const auto& [key, zones] : engine.library.voiceZoneCache)
        for (const SampleZone& z : zones) EXPECT_EQ(z.sample, "tone.flac") << key;
}

}  // namespace
