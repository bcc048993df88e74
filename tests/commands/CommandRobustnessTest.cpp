// Whatever a client sends, the engine keeps rendering finite audio, and within +-0.99
// while the limiter is on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "commands/DispatchCommandLine.h"
#include "engine/FetchTestSeam.h"
#include "PlayableFixture.h"

using namespace veldrun;

namespace {

// A plausible line of every word (the folder commands left out: a random folder could send
// a scan through the disk); fields are then swapped for hostile values at random.
const char* const kTemplates[] = {
    "PANIC",
    "NOTE_OFF|1|60",
    "KILL_CHANNEL|10",
    "RAW_MIDI|144|64|100",
    "RAW_MIDI|128|64|0",
    "RAW_MIDI|224|0|100",
    "LIVE_CFG|1|0|59|0|0|100|1|Piano|1|0|1|Piano|1|0",
    "PITCH_BEND|1|2",
    "MOD_WHEEL|0|64",
    "MASTER|1",
    "CH_MIX|1|1|0",
    "FX_BYPASS|1|0",
    "FX|1|0|0|0|1|-10|4|0.5|0.3|0.3|40|60|60|8000|1|40|100|warm tube|0",
    "SPACE|hall|80",
    "MASTER_DSP|1|0|0|0|1|-12|3|3|100|20",
    "MASTER_LIMITER|1",
    "SEQ_TEMPO|120",
    "SEQ_CLEAR|1920|120|480|1920",
    "SEQ_QUEUE_CLEAR|1920|120|480",
    "SEQ_ADD|0|10|Piano|60|100|0.5|0.8|0|0|0",
    "SEQ_ZONE|480|11|hit.flac|1|0|0|0|0|0.5|0.25|0.8|0|0",
    "SEQ_COMMIT|1",
    "SEQ_QUEUE_COMMIT",
    "SEQ_STOP",
    "VOICE|3|Piano|60|100|1|0.8|0|0|0",
    "ZONE|4|hit.flac|1|0|0|0|0|0.5|0.25|0.8|0|0",
};

const char* const kHostile[] = {
    "-1",      "0",     "1e308",      "-1e308",      "inf",      "-inf",   "nan",
    "2147483648", "-2147483649", "0x1p1023", "1e-320", "",      "abc",    "100000",
    "-100000", "4",     "0.00011",    "99",
};

TEST(CommandRobustness, AnyFieldValuesKeepTheOutputFiniteAndLimited) {
    SamplerEngine engine("");
    addTestVoice(engine, "Piano", "hit.flac");
    std::mt19937 rng(20261216);
    std::vector<float> out(2 * 256);
    float loudest = 0.0f;
    for (int line = 0; line < 3000; ++line) {
        std::vector<std::string> fields = splitPipe(kTemplates[rng() % std::size(kTemplates)], '|');
        for (std::size_t i = 1; i < fields.size(); ++i)
            if (rng() % 4 == 0) fields[i] = kHostile[rng() % std::size(kHostile)];
        std::string text = fields[0];
        for (std::size_t i = 1; i < fields.size(); ++i) text += "|" + fields[i];
        dispatchCommandLine(engine, text);
        if (line % 4 != 3) continue;
        engine.renderAudioBlock(out.data(), 256);
        const bool limited = engine.master.current().bus.limiterEnabled;
        for (float x : out) {
            ASSERT_TRUE(std::isfinite(x)) << "after " << text;
            if (limited) {
                ASSERT_LE(std::fabs(x), 0.99f) << "after " << text;
            }
            loudest = std::max(loudest, std::fabs(x));
        }
    }
    EXPECT_GT(loudest, 0.1f);  // the lines did make sound
}

}  // namespace

namespace {

// A command that runs out of memory ends there: the engine, its lock and the next command
// are unharmed, and --verbose says what happened.
TEST(CommandRobustness, OutOfMemoryEndsOnlyThatCommand) {
    SamplerEngine engine(std::string(VELDRUN_SOURCE_DIR) + "/FactoryBank");
    std::vector<std::string> said;
    engine.diagnosticSink = [&said](const std::string& line) { said.push_back(line); };
    bool failNext = true;
    ScopedAfterUnlockedReadHook hook([&failNext] {
        if (std::exchange(failNext, false)) throw std::bad_alloc();
    });
    const std::string note = "VOICE|5|Factory_RhodesEP|60|100|1|1|0|0|0";
    EXPECT_NO_THROW(dispatchCommandLine(engine, note));
    EXPECT_EQ(activeVoiceCount(engine), 0);
    ASSERT_TRUE(engine.engineMutex.try_lock()) << "the lock was let go";
    engine.engineMutex.unlock();
    EXPECT_NE(std::find(said.begin(), said.end(), "command failed (out of memory): VOICE"),
              said.end());
    dispatchCommandLine(engine, note);
    EXPECT_GE(activeVoiceCount(engine), 1);
}

}  // namespace
