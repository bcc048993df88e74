// What a client sends may not stall the audio thread: a read that failed without the mutex
// is not tried again under it, and rendering goes on while a client floods the engine with
// pattern steps, huge voice names, unknown names and a sample that does not decode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commands/DispatchCommandLine.h"
#include "engine/FetchTestSeam.h"
#include "engine/SamplerEngine.h"
#include "support/FlacWriter.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

const ActiveSampleVoice* voiceOn(const SamplerEngine& engine, int channel) {
    for (const ActiveSampleVoice& v : engine.render.voices)
        if (v.active && v.channel == channel) return &v;
    return nullptr;
}

// A manifest folder whose voice "Piano" plays "tone.flac".
struct PianoBank {
    TempDir dir;
    PianoBank() {
        dir.writeText("Piano.json", R"({"name": "Piano", "zones": [{"sample": "tone.flac"}]})");
        dir.makeDir("Samples");
    }
    bool writeTone() const { return writeSineFlac(dir.file("Samples/tone.flac"), 440.0, 2000, 0.5); }
};

// The file is repaired right after the read without the mutex failed: a command that tried
// again under the mutex would find it. It stays missing for that command, and the next
// command reads it (without the mutex).
TEST(HostileInput, AReadThatFailedIsNotTriedAgainUnderTheMutex) {
    const struct {
        const char* name;
        const char* line;
        int channel;
        int failingRead;  // which read fails: the first, or the second (after the manifest)
    } cases[] = {
        {"sample that does not decode", "ZONE|3|tone.flac|1|0|0|0|0|2|0.25|0.8|0|0", 3, 0},
        {"voice whose sample does not decode", "VOICE|4|Piano|60|100|0.5|1|0|0|0", 4, 1},
        {"manifest that cannot be read", "VOICE|5|Piano|60|100|0.5|1|0|0|0", 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PianoBank bank;
        bank.dir.writeText("Samples/tone.flac", std::string("fLaC\0\1", 6));
        SamplerEngine engine(bank.dir.path());
        const bool manifest = c.channel == 5;
        if (manifest) {
            ASSERT_TRUE(bank.writeTone());
            std::filesystem::remove(bank.dir.file("Piano.json"));  // indexed, then gone
        }
        std::vector<std::string> lines;
        engine.diagnosticSink = [&](const std::string& line) { lines.push_back(line); };
        int reads = 0;
        ScopedAfterUnlockedReadHook hook([&] {
            if (reads++ != c.failingRead) return;
            if (manifest)
                bank.dir.writeText("Piano.json",
                                   R"({"name": "Piano", "zones": [{"sample": "tone.flac"}]})");
            else
                ASSERT_TRUE(bank.writeTone());
        });
        dispatchCommandLine(engine, c.line);
        EXPECT_EQ(voiceOn(engine, c.channel), nullptr);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find(manifest ? "Piano.json" : "tone.flac"), std::string::npos)
            << lines[0];
        dispatchCommandLine(engine, c.line);
        EXPECT_NE(voiceOn(engine, c.channel), nullptr);
    }
}

// One thread renders while another sends what a hostile client might; rendering must go on
// through each attack (the mutex is never held for the whole of one), and the engine plays
// afterwards. The caps hold at their edges: 70 000 steps leave 65 536 in the list.
TEST(HostileInput, RenderingGoesOnWhileAClientAttacks) {
    PianoBank bank;
    ASSERT_TRUE(bank.writeTone());
    bank.dir.writeText("Broken.json", R"({"name": "Broken", "zones": [{"sample": "bad.flac"}]})");
    std::string junk(20000, '\0');
    junk.replace(0, 4, "fLaC");
    bank.dir.writeText("Samples/bad.flac", junk);
    SamplerEngine engine(bank.dir.path());

    std::atomic<bool> running{true};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        std::vector<float> out(256);
        while (running) {
            engine.renderAudioBlock(out.data(), 128);
            ++blocks;
        }
    });
    // Waits until the audio thread has rendered a few more blocks (bounded: about 10 s).
    const auto renderedMore = [&](long since) {
        for (int i = 0; i < 10000 && blocks < since + 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return blocks >= since + 3;
    };
    const struct {
        const char* name;
        std::vector<std::string> lines;
    } attacks[] = {
        {"70 000 pattern steps", [] {
             std::vector<std::string> v{"SEQ_CLEAR|1920|120|1e9"};
             for (int i = 0; i < 70000; ++i)
                 v.push_back("SEQ_ADD|" + std::to_string(i % 1920) + "|10|Piano|60|100|0.1|0.5|0|0|0");
             v.push_back("SEQ_COMMIT");
             return v;
         }()},
        {"a 1 MB voice name", {"VOICE|3|" + std::string(1 << 20, 'x') + "|60|100|0.5|1|0|0|0"}},
        {"distinct unknown names", [] {
             std::vector<std::string> v;
             for (int i = 0; i < 200; ++i)
                 v.push_back("VOICE|3|Unknown " + std::to_string(i) + std::string(240, 'y') +
                             "|60|100|0.5|1|0|0|0");
             return v;
         }()},
        {"a sample that does not decode", {"VOICE|4|Broken|60|100|0.5|1|0|0|0",
                                           "ZONE|4|bad.flac|1|0|0|0|0|2|0.25|0.8|0|0",
                                           "SEQ_ZONE|0|4|bad.flac|1|0|0|0|0|2|0.25|0.8|0|0"}},
        {"clearing and committing the full list again", {"SEQ_COMMIT", "SEQ_CLEAR|1920|120|480",
                                                         "SEQ_COMMIT", "SEQ_STOP"}},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.name);
        const long before = blocks;
        long during = 0;
        std::thread client([&] {
            for (const std::string& line : attack.lines) dispatchCommandLine(engine, line);
            during = blocks - before;
        });
        client.join();
        EXPECT_TRUE(renderedMore(before + during));
        if (attack.lines.size() > 70000) {
            // Long enough that the audio thread rendered while the steps went in.
            EXPECT_GT(during, 0);
            std::lock_guard<EngineMutex> lock(engine.engineMutex);
            EXPECT_EQ(engine.pattern.transport.playingEvents.size(), veldrun::kMaxPatternSteps);
            EXPECT_EQ(engine.pattern.ticksPerQuarter.load(), veldrun::kMaxTicksPerQuarter);
        }
    }
    {
        std::lock_guard<EngineMutex> lock(engine.engineMutex);
        EXPECT_EQ(engine.library.voiceZoneCache.size(), 2u);  // Piano and Broken: no unknown name
        EXPECT_EQ(engine.samples.cache.size(), 1u);
    }
    // Afterwards a note still plays. The free-running audio thread is stopped first: it
    // renders far faster than real time and could play the half-second note to its end
    // before it is looked for.
    running = false;
    audio.join();
    dispatchCommandLine(engine, "VOICE|5|Piano|60|100|0.5|1|0|0|0");
    std::vector<float> out(256);
    engine.renderAudioBlock(out.data(), 128);
    EXPECT_NE(voiceOn(engine, 5), nullptr);
}

}  // namespace
