// The General MIDI channel model: each controller and registered parameter against its
// default and its effect on the strip, notes and the pedal, reset, and the voice a bank and
// program pick.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "PlayableFixture.h"
#include "banks/Sf2PresetListing.h"
#include "commands/MidiChannelModel.h"
#include "commands/ProgramVoice.h"

using namespace veldrun;

namespace {

using Message = std::array<uint8_t, 3>;

// An engine whose program 0 is a cached manifest voice (no font, so the voice list serves).
struct ChannelModelEngine {
    SamplerEngine engine{""};
    ChannelModelEngine() {
        addTestVoice(engine, "Tone", "tone.flac");
        engine.library.manifestVoices =
            std::make_shared<const ManifestVoiceList>(ManifestVoiceList{{"Tone", "", "", ""}});
        resetMidiChannels(engine);
    }
    void send(const std::vector<Message>& messages) {
        for (const Message& m : messages) handleMidiChannelMessage(engine, m[0], m[1], m[2]);
    }
    const ChannelDspState& strip(int channel) { return engine.render.channelStrips[channel]; }
    const MidiChannelState& state(int channel) { return engine.render.midiChannels[channel]; }
    // Voices of channel and key still held (gate not cut by a note-off).
    int heldVoices(int channel, int key) {
        int n = 0;
        for (const ActiveSampleVoice& v : engine.render.voices)
            n += v.active && v.channel == channel && v.note == key && !v.fadeOut &&
                 v.durationSec > 1.0;
        return n;
    }
};

constexpr float kDefaultGain = (100.0f / 127) * (100.0f / 127);  // CC7 100, CC11 127

TEST(MidiChannelModel, ControllersAndRegisteredParametersAgainstTheirDefaults) {
    const struct {
        const char* what;
        std::vector<Message> messages;  // on MIDI channel 4 (status low nibble 3)
        float ChannelDspState::*field;
        float before;
        float after;
    } cases[] = {
        {"CC7 volume 127", {{0xB3, 7, 127}}, &ChannelDspState::volume, kDefaultGain, 1.0f},
        {"CC11 expression 64", {{0xB3, 11, 64}}, &ChannelDspState::volume, kDefaultGain,
         kDefaultGain * (64.0f / 127) * (64.0f / 127)},
        {"CC10 hard left", {{0xB3, 10, 0}}, &ChannelDspState::pan, 0.0f, -1.0f},
        {"CC10 hard right", {{0xB3, 10, 127}}, &ChannelDspState::pan, 0.0f, 1.0f},
        {"CC1 modulation", {{0xB3, 1, 127}}, &ChannelDspState::modWheel, 0.0f, 1.0f},
        {"CC91 reverb off", {{0xB3, 91, 0}}, &ChannelDspState::reverbSend, 0.2f, 0.0f},
        {"CC91 reverb full", {{0xB3, 91, 127}}, &ChannelDspState::reverbSend, 0.2f, 0.635f},
        {"CC93 chorus", {{0xB3, 93, 127}}, &ChannelDspState::chorusDepth, 0.0f, 1.0f},
        {"bend up, range 2", {{0xE3, 127, 127}}, &ChannelDspState::pitchBendSemis, 0.0f, 2.0f},
        {"RPN 0 range 12, bend down",
         {{0xB3, 101, 0}, {0xB3, 100, 0}, {0xB3, 6, 12}, {0xE3, 0, 0}},
         &ChannelDspState::pitchBendSemis, 0.0f, -12.0f},
        {"RPN 0 range 1 and 50 cents, bend down",
         {{0xB3, 101, 0}, {0xB3, 100, 0}, {0xB3, 6, 1}, {0xB3, 38, 50}, {0xE3, 0, 0}},
         &ChannelDspState::pitchBendSemis, 0.0f, -1.5f},
        {"RPN 1 fine tuning +50 cents", {{0xB3, 101, 0}, {0xB3, 100, 1}, {0xB3, 6, 96}},
         &ChannelDspState::pitchBendSemis, 0.0f, 0.5f},
        {"RPN 2 coarse tuning -3", {{0xB3, 101, 0}, {0xB3, 100, 2}, {0xB3, 6, 61}},
         &ChannelDspState::pitchBendSemis, 0.0f, -3.0f},
        {"data entry to an NRPN changes no range",
         {{0xB3, 99, 0}, {0xB3, 98, 0}, {0xB3, 6, 12}, {0xE3, 127, 127}},
         &ChannelDspState::pitchBendSemis, 0.0f, 2.0f},
        {"data entry to the null RPN changes no range",
         {{0xB3, 101, 127}, {0xB3, 100, 127}, {0xB3, 6, 12}, {0xE3, 127, 127}},
         &ChannelDspState::pitchBendSemis, 0.0f, 2.0f},
    };
    for (const auto& c : cases) {
        ChannelModelEngine m;
        EXPECT_NEAR(m.strip(4).*c.field, c.before, 1e-3) << c.what;
        m.send(c.messages);
        EXPECT_NEAR(m.strip(4).*c.field, c.after, 2e-3) << c.what;
        // Only its own channel moves.
        EXPECT_NEAR(m.strip(5).*c.field, c.before, 1e-3) << c.what;
    }
}

TEST(MidiChannelModel, ResetAllControllersKeepsVolumePanSendsAndRange) {
    ChannelModelEngine m;
    m.send({{0xB0, 7, 90}, {0xB0, 10, 20}, {0xB0, 91, 10}, {0xB0, 11, 30}, {0xB0, 1, 80},
            {0xB0, 64, 127}, {0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}, {0xE0, 0, 100},
            {0xC0, 5, 0}, {0xB0, 121, 0}});
    const MidiChannelState& s = m.state(1);
    EXPECT_EQ(s.cc[midicc::kExpression], 127);
    EXPECT_EQ(s.cc[midicc::kModulation], 0);
    EXPECT_FALSE(s.sustainDown());
    EXPECT_EQ(s.pitchBend, kPitchBendCenter);
    EXPECT_EQ(s.parameterKind, MidiParameterKind::None);
    EXPECT_EQ(s.cc[midicc::kVolume], 90);
    EXPECT_EQ(s.cc[midicc::kPan], 20);
    EXPECT_EQ(s.cc[midicc::kReverbSend], 10);
    EXPECT_EQ(s.bendRangeSemitones, 12);
    EXPECT_EQ(s.program, 5);
    EXPECT_NEAR(m.strip(1).pitchBendSemis, 0.0f, 1e-6);
    EXPECT_NEAR(m.strip(1).volume, (90.0f / 127) * (90.0f / 127), 1e-4);
    // Data entry addresses nothing after the reset.
    m.send({{0xB0, 6, 3}});
    EXPECT_EQ(m.state(1).bendRangeSemitones, 12);
}

TEST(MidiChannelModel, ANoteOffEndsEveryNoteOfItsKeyAndThePedalHoldsThem) {
    ChannelModelEngine m;
    // Struck twice: both sound; one note-off ends both; another key and channel play on.
    m.send({{0x92, 60, 100}, {0x92, 60, 90}, {0x92, 62, 100}, {0x93, 60, 100}});
    EXPECT_EQ(m.heldVoices(3, 60), 2);
    m.send({{0x82, 60, 0}});
    EXPECT_EQ(m.heldVoices(3, 60), 0);
    EXPECT_EQ(m.heldVoices(3, 62), 1);
    EXPECT_EQ(m.heldVoices(4, 60), 1);

    // Under the pedal a note-off (or note-on of velocity 0) waits for the pedal to rise; a key
    // struck again meanwhile sounds again and ends with the pedal too once let go.
    m.send({{0xB2, 64, 127}, {0x92, 64, 100}, {0x92, 64, 0}, {0x92, 64, 100}, {0x82, 64, 0}});
    EXPECT_EQ(m.heldVoices(3, 64), 2);
    m.send({{0xB2, 64, 0}});
    EXPECT_EQ(m.heldVoices(3, 64), 0);

    // All notes off lets go of every key of its channel; all sound off fades at once.
    m.send({{0xB2, 123, 0}});
    EXPECT_EQ(m.heldVoices(3, 62), 0);
    EXPECT_EQ(m.heldVoices(4, 60), 1);
    m.send({{0xB3, 120, 0}});
    EXPECT_EQ(findVoice(m.engine, 4)->fadeOut, true);
}

TEST(MidiChannelModel, NotesOnChannelsOneAndTwoPlayAsSentNotAsLiveParts) {
    ChannelModelEngine m;
    m.send({{0x90, 60, 40}, {0x90, 60, 40}});
    int sounding = 0;
    for (const ActiveSampleVoice& v : m.engine.render.voices)
        sounding += v.active && v.channel == 1 && !v.fadeOut;
    EXPECT_EQ(sounding, 2);  // a live part would fade the first
    const ActiveSampleVoice* v = findVoice(m.engine, 1);
    ASSERT_NE(v, nullptr);
    // Velocity 40 at the GM curve, not the live parts' lifted velocity.
    EXPECT_NEAR(v->gainLeft, (40.0f / 127) * (40.0f / 127), 1e-4);
}

TEST(MidiChannelModel, BankAndProgramPickAPresetWithFallbacks) {
    SamplerEngine engine("");
    for (auto [bank, program] : {std::pair{0, 0}, {0, 24}, {8, 24}, {128, 0}, {128, 25}})
        engine.soundFonts.presetListing[sf2PresetListingKey(bank, program)] = {};
    engine.library.manifestVoices = std::make_shared<const ManifestVoiceList>(
        ManifestVoiceList{{"First", "", "", ""}, {"Second", "", "", ""}});
    const struct {
        int bank, program;
        bool drum;
        const char* voice;
    } cases[] = {
        {0, 24, false, "SF2:0:24:gm"},     {8, 24, false, "SF2:8:24:gm"},
        {9, 24, false, "SF2:0:24:gm"},     // a bank the fonts lack: bank 0
        {0, 25, true, "SF2:128:25:gm"},    // channel 10 plays the drum bank
        {0, 30, true, "SF2:128:0:gm"},     // a kit the fonts lack: the standard kit
        {0, 1, false, "Second"},           // no preset: the program's place in the voice list
        {0, 2, false, ""},
    };
    std::lock_guard<EngineMutex> lock(engine.engineMutex);
    for (const auto& c : cases)
        EXPECT_EQ(voiceForProgramUnlocked(engine, c.bank, c.program, c.drum), c.voice)
            << c.bank << ":" << c.program;
}

}  // namespace
