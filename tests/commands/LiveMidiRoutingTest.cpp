// Keyboard mode's program change, bank select, volume and channel filter, without a device.
#include <gtest/gtest.h>

#include <memory>

#include "banks/Sf2PresetListing.h"
#include "commands/LiveMidiRouting.h"
#include "engine/SamplerEngine.h"

using namespace veldrun;

namespace {

TEST(LiveMidiRouting, KeyboardModeProgramChangeChoosesTheMainVoiceOnItsChannel) {
    SamplerEngine engine("");
    engine.soundFonts.presetListing[sf2PresetListingKey(0, 5)] = {};
    engine.library.manifestVoices = std::make_shared<const ManifestVoiceList>(
        ManifestVoiceList{{"First", "", "", ""}, {"Second", "", "", ""}});
    const LiveMidiRouting routing{MidiMode::Keyboard, 2};
    const std::string before = engine.live.config.mainVoice.text;
    const struct {
        uint8_t status, data1, data2;
        const char* voice;  // the main voice after the message
    } steps[] = {
        {0xC0, 1, 0, nullptr},         // channel 1: not listened to
        {0xC1, 1, 0, "Second"},        // no preset 0:1: the voice list's second voice
        {0xB1, 0, 8, "Second"},        // bank select alone changes nothing yet
        {0xC1, 5, 0, "SF2:0:5:gm"},    // bank 8 lacks program 5: bank 0's
        {0xC1, 9, 0, "SF2:0:5:gm"},    // nothing fits: the part keeps its voice
    };
    for (const auto& s : steps) {
        handleLiveMidiInput(engine, routing, s.status, s.data1, s.data2);
        EXPECT_EQ(engine.live.config.mainVoice.text, s.voice ? std::string(s.voice) : before)
            << int(s.status) << " " << int(s.data1);
    }
    handleLiveMidiInput(engine, routing, 0xB1, 7, 64);
    const float v = (64.0f / 127) * (64.0f / 127);
    EXPECT_NEAR(engine.render.channelStrips[1].volume, v, 1e-5);
    EXPECT_NEAR(engine.render.channelStrips[2].volume, v, 1e-5);
}

}  // namespace
