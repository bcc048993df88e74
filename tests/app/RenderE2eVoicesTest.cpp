// Named voices of the demo bank, played one note at a time with VOICE: each note at the
// pitch of its key, and names without a manifest reaching the right voice through the fallbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "RenderE2eHarness.h"

using namespace veldrun;

namespace {

struct Note {
    const char* voice;
    int note;
    int velocity;
};

double hzOf(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Plays each note with a 1.5 s gate, one every 3 s (room for the longest release), dry.
std::string scriptOf(const std::vector<Note>& notes) {
    std::ostringstream script;
    script << "0 SPACE|room|0\n";
    for (std::size_t i = 0; i < notes.size(); ++i)
        script << 3 * i << " VOICE|5|" << notes[i].voice << "|" << notes[i].note << "|"
               << notes[i].velocity << "|1.5|0.8|0|0|0\n";
    return script.str();
}

}  // namespace

TEST(RenderE2eVoices, EveryNoteSoundsAtThePitchOfItsKey) {
    const std::vector<Note> notes = {
        {"Factory_RhodesEP", 48, 90},  {"Factory_RhodesEP", 60, 90},
        {"Factory_RhodesEP", 72, 120}, {"Factory_RhodesEP", 66, 90},  // between two roots
        {"Electric Piano", 53, 90},    {"Factory_FingerBass", 28, 90},
        {"Factory_FingerBass", 40, 90}, {"Finger Bass", 52, 90},
        {"Factory_SymphStrings1", 55, 90}, {"Symphony Strings", 79, 90},
    };
    TempDir dir;
    WavAudio audio;
    ASSERT_TRUE(renderScript(dir, scriptOf(notes), 3.0 * notes.size(), audio));
    for (std::size_t i = 0; i < notes.size(); ++i) {
        SCOPED_TRACE(std::string(notes[i].voice) + " note " + std::to_string(notes[i].note));
        const double start = 3.0 * i;
        EXPECT_GT(rmsBetween(audio, start + 0.2, start + 0.7), 0.02) << "sounds";
        // Low notes need a longer window for several periods.
        const double hz = pitchBetween(audio, start + 0.2, notes[i].note < 36 ? 0.6 : 0.3);
        EXPECT_LT(std::abs(centsBetween(hz, hzOf(notes[i].note))), 5.0) << hz << " Hz";
        EXPECT_LT(rmsBetween(audio, start + 2.9, start + 3.0), 1e-4) << "ended before the next";
    }
}

TEST(RenderE2eVoices, NamesWithoutAManifestFallBackToTheRightVoice) {
    // "Slap Bass X" has no manifest: it must play the finger bass, sample for sample, and
    // "Grand Piano X" (no bass in its name) the electric piano.
    struct Pair {
        const char* name;
        const char* expected;
        const char* other;
    } pairs[] = {{"Slap Bass X", "Factory_FingerBass", "Factory_RhodesEP"},
                 {"Grand Piano X", "Factory_RhodesEP", "Factory_FingerBass"}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        WavAudio named, expected, other;
        ASSERT_TRUE(renderScript(dir, scriptOf({{p.name, 40, 90}}), 2.0, named, demoBankDir(), "a.wav"));
        ASSERT_TRUE(renderScript(dir, scriptOf({{p.expected, 40, 90}}), 2.0, expected, demoBankDir(), "b.wav"));
        ASSERT_TRUE(renderScript(dir, scriptOf({{p.other, 40, 90}}), 2.0, other, demoBankDir(), "c.wav"));
        EXPECT_GT(rmsBetween(named, 0.1, 1.0), 0.02);
        EXPECT_EQ(named.left, expected.left);
        EXPECT_NE(named.left, other.left);
    }
}

TEST(RenderE2eVoices, HeldStringPadStaysEven) {
    // A held pad may shimmer, but its level must not swell and sink audibly.
    for (int note : {43, 55, 60, 67, 79}) {
        SCOPED_TRACE("note " + std::to_string(note));
        TempDir dir;
        WavAudio audio;
        ASSERT_TRUE(renderScript(dir, scriptOf({{"Factory_SymphStrings1", note, 90}}), 2.0, audio));
        double low = 1e9, high = 0.0;
        for (double t = 0.5; t < 1.5; t += 0.1) {
            const double level = rmsBetween(audio, t, t + 0.1);
            low = std::min(low, level);
            high = std::max(high, level);
        }
        EXPECT_LT(high / low, 1.6) << low << " .. " << high;  // 4 dB
    }
}

TEST(RenderE2eVoices, NoFrameDropsOutInsideASound) {
    // A mono voice at its recorded pitch passes exact zeros of its sample straight to the
    // master section, which must still filter them: a frame dropped to 0 is a click.
    TempDir dir;
    WavAudio audio;
    ASSERT_TRUE(renderScript(dir, scriptOf({{"Factory_FingerBass", 40, 100}}), 1.5, audio));
    const auto& x = audio.left;
    for (std::size_t i = 1; i + 1 < frameAt(audio, 1.4); ++i) {
        const float around = std::min(std::fabs(x[i - 1]), std::fabs(x[i + 1]));
        const float jump = std::fabs(x[i] - 0.5f * (x[i - 1] + x[i + 1]));
        ASSERT_LT(jump, std::max(0.02f, 0.5f * around)) << "frame " << i;
    }
}
