// A voice chosen for the live keyboard (LIVE_CFG, a program change) loads all its samples in
// the background: once the preload is done, no key of it reads a file when pressed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/DispatchCommandLine.h"
#include "commands/LiveMidiRouting.h"
#include "engine/FetchTestSeam.h"
#include "engine/SamplerEngine.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// Programs 0 and 1, each four zones over a quarter of the keys, eight samples in all.
Sf2TestFont fourZonePrograms() {
    Sf2TestFont f;
    for (int program = 0; program < 2; ++program) {
        Sf2TestInstrument instrument;
        for (int q = 0; q < 4; ++q) {
            Sf2TestSample s;
            for (int i = 0; i < 4000 + 100 * (4 * program + q); ++i)
                s.data.push_back(int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * i / 100.0))));
            f.samples.push_back(s);
            instrument.bags.push_back({range(sf2gen::kKeyRange, 32 * q, 32 * q + 31),
                                       gen(sf2gen::kSampleId, 4 * program + q)});
        }
        f.instruments.push_back(instrument);
        f.presets.push_back({program == 0 ? "P0" : "P1", uint16_t(program), 0,
                             {{gen(sf2gen::kInstrument, program)}}});
    }
    return f;
}

TEST(LivePreload, ChosenVoiceReadsNothingWhenItsKeysArePressed) {
    const struct Case {
        const char* name;
        bool enabled;
        bool programChange;  // else LIVE_CFG chooses the voice
    } cases[] = {
        {"LIVE_CFG", true, false},
        {"program change", true, true},
        {"preloading off: the first presses read", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.makeDir("sf2");
        ASSERT_TRUE(writeBytes(dir.file("sf2/test.sf2"), sf2FileBytes(fourZonePrograms().lists())));
        // The preloader's thread reports too: the lines are gathered under a lock, and both
        // outlive the engine.
        std::mutex diagnosticsMutex;
        std::vector<std::string> diagnostics;
        SamplerEngine engine("");
        engine.diagnosticSink = [&](const std::string& l) {
            std::lock_guard<std::mutex> lock(diagnosticsMutex);
            diagnostics.push_back(l);
        };
        engine.preloader.enable(c.enabled);
        dispatchCommandLine(engine, "SET_SF2_DIR|" + dir.file("sf2"));
        dispatchCommandLine(engine, "LIVE_CFG|1|0|0|0|0|100|1|SF2:0:0:P0|1|0|0||1|0");
        if (c.programChange)
            handleLiveMidiInput(engine, LiveMidiRouting{MidiMode::Keyboard, 0}, 0xC0, 1, 0);
        engine.preloader.waitIdle();

        int reads = 0;
        ScopedAfterUnlockedReadHook countReads([&reads] { ++reads; });
        for (int key : {10, 50, 80, 120}) {
            dispatchCommandLine(engine, "RAW_MIDI|144|" + std::to_string(key) + "|100");
            dispatchCommandLine(engine, "RAW_MIDI|128|" + std::to_string(key) + "|0");
        }
        std::vector<int> frames;
        {
            std::lock_guard<EngineMutex> lock(engine.engineMutex);
            for (const ActiveSampleVoice& v : engine.render.voices)
                if (v.active) frames.push_back(v.sample->frames);
        }
        std::sort(frames.begin(), frames.end());
        const int first = c.programChange ? 4400 : 4000;
        EXPECT_EQ(frames, (std::vector<int>{first, first + 100, first + 200, first + 300}));
        if (!c.enabled) {
            EXPECT_EQ(reads, 4);
            continue;
        }
        EXPECT_EQ(reads, 0);
        const std::string voice = c.programChange ? "SF2:0:1:" : "SF2:0:0:P0";
        std::lock_guard<std::mutex> lock(diagnosticsMutex);
        EXPECT_TRUE(std::any_of(diagnostics.begin(), diagnostics.end(), [&](const std::string& l) {
            return l.find("live keyboard: " + voice) == 0 &&
                   l.find("preloaded, 4 of 4 zones' samples in memory") != std::string::npos;
        })) << ::testing::PrintToString(diagnostics);
    }
}

// At shutdown the worker is told to stop and waited for at most the bound given: a read that
// does not return in time leaves stop() false, not blocked; once it returns, stop() joins.
TEST(LivePreload, StopWaitsForTheWorkerAtMostItsBound) {
    using namespace std::chrono;
    TempDir dir;
    dir.makeDir("sf2");
    ASSERT_TRUE(writeBytes(dir.file("sf2/test.sf2"), sf2FileBytes(fourZonePrograms().lists())));
    SamplerEngine idle("");
    idle.preloader.enable(true);
    EXPECT_TRUE(idle.preloader.stop(milliseconds(0))) << "no worker ever ran";

    SamplerEngine engine("");
    engine.preloader.enable(true);
    dispatchCommandLine(engine, "SET_SF2_DIR|" + dir.file("sf2"));
    std::atomic<bool> reading{false};
    std::atomic<bool> release{false};
    const std::thread::id testThread = std::this_thread::get_id();
    // The worker's first read hangs until released, as on a stalled disk.
    ScopedAfterUnlockedReadHook stall([&] {
        if (std::this_thread::get_id() == testThread) return;
        reading = true;
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(milliseconds(5));
    });
    dispatchCommandLine(engine, "LIVE_CFG|1|0|0|0|0|100|1|SF2:0:0:P0|1|0|0||1|0");
    for (int i = 0; i < 1000 && !reading; ++i) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_TRUE(reading);

    const auto asked = steady_clock::now();
    EXPECT_FALSE(engine.preloader.stop(milliseconds(100)));
    const auto waited = steady_clock::now() - asked;
    EXPECT_GE(waited, milliseconds(100));
    EXPECT_LT(waited, milliseconds(1000));
    release = true;
    EXPECT_TRUE(engine.preloader.stop(milliseconds(5000)));
}

}  // namespace
