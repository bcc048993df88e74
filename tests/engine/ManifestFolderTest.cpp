// Changing the manifest folder: the engine indexes the new folder and lets go of what belonged
// to the old one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/SamplerEngine.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

std::vector<std::string> voiceNames(SamplerEngine& engine) {
    std::vector<std::string> names;
    for (const ManifestVoiceListing& voice : *engine.manifestVoiceSnapshot())
        names.push_back(voice.name);
    return names;
}

TEST(ManifestFolder, SettingTheFolderIndexesItsInstrumentsFolderOrItself) {
    TempDir dir;
    SamplerEngine engine(dir.file("nowhere"));
    EXPECT_TRUE(voiceNames(engine).empty());
    dir.writeText("Top.json", "{}");
    engine.setJsonDir(dir.path());
    EXPECT_EQ(voiceNames(engine), std::vector<std::string>{"Top"});
    // Once an Instruments folder exists it is indexed instead of its parent, so Top disappears.
    // Setting the same path again is enough to index afresh.
    dir.writeText("Instruments/Inner Voice.json", "{}");
    engine.setJsonDir(dir.path());
    EXPECT_EQ(voiceNames(engine), std::vector<std::string>{"Inner Voice"});
    engine.setJsonDir("");
    EXPECT_TRUE(voiceNames(engine).empty());
}

TEST(ManifestFolder, SettingTheFolderDropsFileSamplesAndCachedZones) {
    TempDir dir;
    SamplerEngine engine("");
    auto sample = std::make_shared<DecodedSampleBuffer>();
    // Four keys share one buffer, so only the key decides what goes. The prefix is matched by
    // case: "@SF2:0:1" stays, while "@sf2:0:2" is dropped like a file name.
    engine.samples.cache = {{"", sample}, {"piano.flac", sample}, {"@SF2:0:1", sample},
                          {"@sf2:0:2", sample}};
    engine.library.voiceZoneCache["x"] = {};
    engine.soundFonts.presetZones["sf2_0_0"] = {SampleZone{}};
    engine.setJsonDir(dir.path());
    // Stops the test on an empty cache, where reading begin() below would be undefined.
    ASSERT_EQ(engine.samples.cache.size(), 1u);
    EXPECT_EQ(engine.samples.cache.begin()->first, "@SF2:0:1");
    EXPECT_TRUE(engine.library.voiceZoneCache.empty());
    // Preset zones belong to the loaded fonts, not to the manifest folder, so they stay.
    EXPECT_EQ(engine.soundFonts.presetZones.size(), 1u);
}

}  // namespace
