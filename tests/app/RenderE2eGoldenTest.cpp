// A fixed whole-engine render of the demo bank: the same bytes every time, and a stored
// checksum, so that any change to the sound is noticed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "RenderE2eHarness.h"

using namespace veldrun;

namespace {

// Live keyboard with layer, a drum and bass pattern with a queued fill, echo, chorus, drive,
// reverb and the default master section.
const char* const kScript = R"(0 SPACE|stage|70
0 LIVE_CFG|1|1|47|0|1|100|1|Factory_RhodesEP|1|0|1|Factory_SymphStrings1|0.85|-1
0 FX|3|2|0|-2|1|-18|3|0.2|0.25|0.375|35|40|30|9000|0.8|40|50|warm tube|0
0 FX|10|0|0|2|1|-12|4|0|0|0.25|0|20
0 CH_MIX|3|0.9|-0.3
0 SEQ_CLEAR|1920|110|480
0 SEQ_ADD|0|10|Factory_StandardDrums|36|110|0.2|0.9|0|1|0
0 SEQ_ADD|480|10|Factory_StandardDrums|38|100|0.2|0.9|0|1|0
0 SEQ_ADD|960|10|Factory_StandardDrums|36|110|0.2|0.9|0|1|0
0 SEQ_ADD|1440|10|Factory_StandardDrums|38|100|0.2|0.9|0|1|0
0 SEQ_ADD|0|3|Factory_FingerBass|40|100|0.4|0.9|0|0|0
0 SEQ_ADD|720|3|Factory_FingerBass|43|100|0.2|0.9|0|0|0
0 SEQ_ADD|960|3|Factory_FingerBass|45|100|0.4|0.9|0|0|0
0 SEQ_COMMIT
0.3 RAW_MIDI|144|64|96
0.3 RAW_MIDI|144|67|90
1.2 RAW_MIDI|224|0|80
1.6 RAW_MIDI|128|64|0
1.6 RAW_MIDI|128|67|0
1.7 SEQ_QUEUE_CLEAR|960|110|480
1.7 SEQ_ADD|0|10|Factory_StandardDrums|38|120|0.2|1|0|1|0
1.7 SEQ_ADD|240|10|Factory_StandardDrums|38|90|0.2|0.8|0|1|0
1.7 SEQ_ADD|480|10|Factory_StandardDrums|42|80|0.2|0.7|0|1|0
1.7 SEQ_QUEUE_COMMIT
2.6 VOICE|6|Factory_SymphStrings1|55|90|1.2|0.7|0.4|0|0
3.2 SEQ_STOP
)";

// FNV-1a over the bytes of the interleaved float samples.
std::uint64_t fnv1a(const WavAudio& audio) {
    std::uint64_t hash = 1469598103934665603ull;
    const auto add = [&hash](float value) {
        unsigned char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
    };
    for (std::size_t i = 0; i < audio.left.size(); ++i) {
        add(audio.left[i]);
        add(audio.right[i]);
    }
    return hash;
}

// To accept a deliberate change of the sound: listen to the new render (the failure message
// names the file's checksum), then replace this value with the printed one.
constexpr std::uint64_t kExpectedChecksum = 0xfba6514f10f7bf4full;

}  // namespace

TEST(RenderE2eGolden, FixedSessionRendersTheSameBytesAsStored) {
    TempDir dir;
    WavAudio first, second;
    ASSERT_TRUE(renderScript(dir, kScript, 4.0, first, demoBankDir(), "first.wav"));
    ASSERT_TRUE(renderScript(dir, kScript, 4.0, second, demoBankDir(), "second.wav"));
    ASSERT_EQ(first.left, second.left);
    ASSERT_EQ(first.right, second.right);
    EXPECT_GT(rmsBetween(first, 0.0, 3.0), 0.05) << "the session sounds";
    char printed[32];
    std::snprintf(printed, sizeof printed, "0x%016llxull", (unsigned long long)fnv1a(first));
    EXPECT_EQ(fnv1a(first), kExpectedChecksum) << "new checksum " << printed;
}
