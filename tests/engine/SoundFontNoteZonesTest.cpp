// A SoundFont note sounds every zone that holds it, from VOICE, pattern steps and the live
// keyboard: stereo pairs keep their sides, velocity layers cross-fade, an exclusive class
// stops other notes but never a note's own zones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/MathConstants.h"
#include "commands/DispatchCommandLine.h"
#include "engine/SamplerEngine.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

constexpr int kBlock = 512;

// A sine of 441 Hz (100 frames a cycle) at 44 100 Hz; `frames` tells the zones apart.
Sf2TestSample sine(double level, int frames) {
    Sf2TestSample s;
    s.data.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s.data[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::lround(32767.0 * level * std::sin(2.0 * M_PI * i / 100.0)));
    return s;
}

// One preset (bank, program 0, named name) of one instrument with the given zones.
Sf2TestFont fontOf(std::vector<Sf2TestSample> samples, std::vector<Sf2ZoneGens> zones,
                   uint16_t bank = 0, const std::string& name = "Test") {
    Sf2TestFont f;
    f.samples = std::move(samples);
    f.instruments.push_back({"Inst", std::move(zones)});
    f.presets.push_back({name, 0, bank, {{gen(sf2gen::kInstrument, 0)}}});
    return f;
}

// A left sample (6000 frames, level 0.6) and a right one (7000 frames, level 0.2), panned to
// -pan and +pan (tenths of a percent), linked as a stereo pair or two mono samples; and a
// loud zone of keys 0..59 that a note 60 must leave out.
Sf2TestFont stereoPair(int pan, bool linked) {
    std::vector<Sf2TestSample> samples{sine(0.6, 6000), sine(0.2, 7000), sine(0.9, 8000)};
    if (linked) {
        samples[0].sampleType = 4;  // left
        samples[0].sampleLink = 1;
        samples[1].sampleType = 2;  // right
        samples[1].sampleLink = 0;
    }
    return fontOf(std::move(samples),
                  {{gen(sf2gen::kPan, -pan), gen(sf2gen::kSampleId, 0)},
                   {gen(sf2gen::kPan, pan), gen(sf2gen::kSampleId, 1)},
                   {range(sf2gen::kKeyRange, 0, 59), gen(sf2gen::kSampleId, 2)}});
}

struct FontEngine {
    TempDir dir;
    SamplerEngine engine{""};

    explicit FontEngine(const Sf2TestFont& font) {
        dir.makeDir("sf2");
        EXPECT_TRUE(writeBytes(dir.file("sf2/test.sf2"), sf2FileBytes(font.lists())));
        dispatchCommandLine(engine, "SET_SF2_DIR|" + dir.file("sf2"));
        // Dry and plain: what the voices put on each side reaches the output unchanged.
        engine.master.update([](MasterSnapshot& m) {
            m.reverbLevel = 0.0f;
            m.bus.dspEnabled = false;
        });
    }

    // The active voices of a channel, in pool order.
    std::vector<ActiveSampleVoice*> voicesOn(int channel) {
        std::vector<ActiveSampleVoice*> found;
        for (ActiveSampleVoice& v : engine.render.voices)
            if (v.active && v.channel == channel) found.push_back(&v);
        return found;
    }

    // The frame counts of the samples the channel's voices play, in pool order.
    std::vector<int> zonesOn(int channel) {
        std::vector<int> frames;
        for (const ActiveSampleVoice* v : voicesOn(channel)) frames.push_back(v->sample->frames);
        return frames;
    }

    // Left and right RMS of `blocks` blocks rendered after `skip` blocks.
    std::pair<double, double> renderRms(int skip, int blocks) {
        std::vector<float> out(2 * kBlock);
        double left = 0.0, right = 0.0;
        for (int b = 0; b < skip + blocks; ++b) {
            engine.renderAudioBlock(out.data(), kBlock);
            if (b < skip) continue;
            for (int i = 0; i < kBlock; ++i) {
                left += out[2 * i] * out[2 * i];
                right += out[2 * i + 1] * out[2 * i + 1];
            }
        }
        const double n = static_cast<double>(blocks) * kBlock;
        return {std::sqrt(left / n), std::sqrt(right / n)};
    }
};

TEST(SoundFontNoteZones, StereoPairPlaysEachSideWhereTheFontPutsIt) {
    // Equal-power pan: pan -p (a fraction of 500) sends sqrt(2) cos and sqrt(2) sin of
    // (1 - p) pi / 4 to the left and the right. The left sample (0.6) and the right one (0.2)
    // add on each side.
    const double a = std::sqrt(2.0) * std::cos(kPi / 8.0);  // the near side at half pan
    const double b = std::sqrt(2.0) * std::sin(kPi / 8.0);  // the far side
    struct Case {
        int pan;  // tenths of a percent
        bool linked;
        double left, right;  // expected levels of the sum on each side
    } cases[] = {
        {250, false, 0.6 * a + 0.2 * b, 0.6 * b + 0.2 * a},
        {250, true, 0.6 * a + 0.2 * b, 0.6 * b + 0.2 * a},
        {500, false, 0.6, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pan) + (c.linked ? " linked" : " unlinked"));
        FontEngine f(stereoPair(c.pan, c.linked));
        dispatchCommandLine(f.engine, "VOICE|3|SF2:0:0:Test|60|100|1.0|1.0|0|0|0");
        EXPECT_EQ(f.zonesOn(3), (std::vector<int>{6000, 7000}));  // not the zone of 0..59
        const auto [left, right] = f.renderRms(2, 4);
        ASSERT_GT(right, 0.0);
        EXPECT_NEAR(left / right, c.left / c.right, 0.02 * c.left / c.right);
    }
}

TEST(SoundFontNoteZones, VelocityCrossfadeSoundsTheLayersThatHoldTheVelocity) {
    const Sf2TestFont font =
        fontOf({sine(0.5, 6000), sine(0.5, 7000)},
               {{range(sf2gen::kVelRange, 1, 80), gen(sf2gen::kSampleId, 0)},
                {range(sf2gen::kVelRange, 60, 127), gen(sf2gen::kSampleId, 1)}});
    FontEngine f(font);
    struct Case {
        int velocity;
        std::vector<int> zones;
    } cases[] = {{40, {6000}}, {70, {6000, 7000}}, {100, {7000}}};
    for (const Case& c : cases) {
        dispatchCommandLine(f.engine, "PANIC");
        dispatchCommandLine(f.engine, "VOICE|3|SF2:0:0:Test|60|" + std::to_string(c.velocity) +
                                    "|1.0|1.0|0|0|0");
        EXPECT_EQ(f.zonesOn(3), c.zones) << "velocity " << c.velocity;
    }
}

// Keys 42 and 46 each hold two zones of exclusive class 1, as a hi-hat pair does.
Sf2TestFont hiHatKit() {
    std::vector<Sf2ZoneGens> zones;
    for (int key : {42, 46})
        for (int side = 0; side < 2; ++side)
            zones.push_back({range(sf2gen::kKeyRange, key, key), gen(sf2gen::kPan, side ? 500 : -500),
                             gen(sf2gen::kExclusiveClass, 1),
                             gen(sf2gen::kSampleId, key == 42 ? side : 2 + side)});
    return fontOf({sine(0.5, 5000), sine(0.5, 5100), sine(0.5, 6000), sine(0.5, 6100)},
                  std::move(zones), 128, "Kit");
}

// Whether each voice of the channel (pool order) is fading.
std::vector<bool> fading(FontEngine& f, int channel) {
    std::vector<bool> out;
    for (const ActiveSampleVoice* v : f.voicesOn(channel)) out.push_back(v->fadeOut);
    return out;
}

TEST(SoundFontNoteZones, ExclusiveClassStopsOtherNotesButNeverANotesOwnZones) {
    FontEngine f(hiHatKit());
    const std::string kit = "|10|SF2:128:0:Kit|";
    dispatchCommandLine(f.engine, "VOICE" + kit + "42|100|0.5|1.0|0|1|0");
    EXPECT_EQ(f.zonesOn(10), (std::vector<int>{5000, 5100}));
    EXPECT_EQ(fading(f, 10), (std::vector<bool>{false, false}));
    dispatchCommandLine(f.engine, "VOICE" + kit + "46|100|0.5|1.0|0|1|0");
    EXPECT_EQ(f.zonesOn(10), (std::vector<int>{5000, 5100, 6000, 6100}));
    EXPECT_EQ(fading(f, 10), (std::vector<bool>{true, true, false, false}));
    // A second strike of the same key stops the first strike's zones.
    dispatchCommandLine(f.engine, "VOICE" + kit + "46|100|0.5|1.0|0|1|0");
    EXPECT_EQ(fading(f, 10), (std::vector<bool>{true, true, true, true, false, false}));
}

TEST(SoundFontNoteZones, PatternStepHoldsItsZonesAndStartsThemTogether) {
    FontEngine f(hiHatKit());
    dispatchCommandLine(f.engine, "SEQ_CLEAR|1920|120|480");
    // Two steps on one tick: the later one stops the earlier one's zones.
    dispatchCommandLine(f.engine, "SEQ_ADD|0|10|SF2:128:0:Kit|46|100|0.5|1.0|0|1|0");
    dispatchCommandLine(f.engine, "SEQ_ADD|0|10|SF2:128:0:Kit|42|100|0.5|1.0|0|1|0");
    dispatchCommandLine(f.engine, "SEQ_ADD|960|10|SF2:128:0:Kit|46|100|0.5|1.0|0|1|0");
    {
        std::lock_guard<EngineMutex> lock(f.engine.engineMutex);
        ASSERT_EQ(f.engine.pattern.build.pendingEvents.size(), 6u);
        for (const PatternStep& e : f.engine.pattern.build.pendingEvents) EXPECT_TRUE(e.start.wideStepRange);
    }
    dispatchCommandLine(f.engine, "SEQ_COMMIT|1");
    std::vector<float> out(2 * kBlock);
    f.engine.renderAudioBlock(out.data(), kBlock);
    EXPECT_EQ(f.zonesOn(10), (std::vector<int>{6000, 6100, 5000, 5100}));
    EXPECT_EQ(fading(f, 10), (std::vector<bool>{true, true, false, false}));
}

TEST(SoundFontNoteZones, LiveKeyPlaysAndReleasesEveryZone) {
    FontEngine f(stereoPair(500, false));
    dispatchCommandLine(f.engine, "LIVE_CFG|1|0|0|0|0|100|1|SF2:0:0:Test|1|0|0||1|0");
    dispatchCommandLine(f.engine, "RAW_MIDI|144|60|100");
    ASSERT_EQ(f.zonesOn(1), (std::vector<int>{6000, 7000}));
    EXPECT_EQ(fading(f, 1), (std::vector<bool>{false, false}));  // no repeated-key fade
    dispatchCommandLine(f.engine, "RAW_MIDI|128|60|0");
    for (const ActiveSampleVoice* v : f.voicesOn(1)) EXPECT_LT(v->durationSec, 1.0);
}

// A small font stretches one sample over the keyboard: every key sounds at its own pitch,
// the step going below 0.1 and above 8 where it must.
TEST(SoundFontNoteZones, OneSampleOverTheKeyboardPlaysEveryKeyAtItsPitch) {
    Sf2TestSample s = sine(0.5, 20000);
    s.sampleRate = 22050;
    FontEngine f(fontOf({s}, {{gen(sf2gen::kSampleId, 0)}}));
    for (int note : {12, 24, 60, 96, 120}) {
        dispatchCommandLine(f.engine, "PANIC");
        dispatchCommandLine(f.engine, "VOICE|3|SF2:0:0:Test|" + std::to_string(note) +
                                    "|100|1.0|1.0|0|0|0");
        const std::vector<ActiveSampleVoice*> voices = f.voicesOn(3);
        ASSERT_EQ(voices.size(), 1u) << note;
        EXPECT_NEAR(voices[0]->step, 0.5 * std::pow(2.0, (note - 60) / 12.0), 1e-9) << note;
    }
}

}  // namespace
