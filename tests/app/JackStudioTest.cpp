// The engine in a JACK studio: a real (dummy-driver) JACK server, MIDI played into the
// engine's port by a probe client, and the engine's JACK output captured by that probe on
// the same frame clock, so timing is measured exactly. Skipped where jackd cannot start.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "JackHarness.h"
#include "ProcessHarness.h"
#include "support/Sf2Writer.h"
#include "support/SineFont.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"
#include "support/VorbisWriter.h"
#include "tools/analysis/AudioAnalysis.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
constexpr int kPeriod = 128;
// The level a sounding note is told from silence by (linear sample magnitude).
constexpr float kSoundThreshold = 1e-3f;

std::uint64_t framesOf(double seconds) { return std::uint64_t(seconds * kRate + 0.5); }

// The first frame at or after from (and before to) whose magnitude passes the threshold;
// -1 when none does.
long firstSound(const std::vector<float>& x, std::size_t from, std::size_t to) {
    to = std::min(to, x.size());
    for (std::size_t i = from; i < to; ++i)
        if (std::fabs(x[i]) > kSoundThreshold) return long(i);
    return -1;
}

double rmsAt(const std::vector<float>& x, std::size_t from, std::size_t n) {
    if (from + n > x.size()) return -1.0;
    return rmsOf(x.data() + from, n);
}

class JackStudio : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!server.start(kRate, kPeriod, why)) GTEST_SKIP() << "no JACK server: " << why;
        ASSERT_TRUE(probe.open(why)) << why;
    }

    // The engine on JACK, its MIDI input following the probe, its output recorded; the
    // reverb is turned off so that a released note falls silent quickly.
    void startEngine(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {
            "--audio", "jack", "--midi", JackProbe::kName, "--midi-api", "jack",
            "--socket", socketPath(), "--record", recordPath(), "--verbose"};
        args.insert(args.end(), extra.begin(), extra.end());
        SpawnOptions options;
        options.home = temp.root;
        spawnProgram(engine, "veldrun-sampler", args, temp.root, options);
        ASSERT_TRUE(waitForSocketFile(socketPath(), 10s)) << readWholeFile(engine.stderrPath);
        bool linked = false;
        for (int i = 0; i < 100 && !linked; ++i) {
            linked = probe.midiConnected() &&
                     probe.connectFrom("veldrun-sampler:out_left", "veldrun-sampler:out_right");
            if (!linked) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(linked) << readWholeFile(engine.stderrPath);
        const int fd = connectTo(socketPath());
        ASSERT_GE(fd, 0);
        const std::string line = "SPACE|hall|0\n";
        ASSERT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
        close(fd);
    }

    // Plays events (times in seconds from a moment half a second ahead) and captures
    // seconds of the engine's output; returns that moment's frame.
    std::uint64_t play(const std::vector<std::pair<double, std::array<std::uint8_t, 3>>>& script,
                       double seconds) {
        const std::uint64_t t0 = probe.frameNow() + framesOf(0.5);
        std::vector<TimedMidi> events;
        for (const auto& [at, bytes] : script) events.push_back({t0 + framesOf(at), bytes});
        probe.arm(std::move(events), seconds + 1.0);
        for (int i = 0; i < 400 && !probe.captureDone(); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(probe.captureDone());
        return t0;
    }

    std::optional<int> terminate() {
        kill(engine.pid, SIGTERM);
        return waitForExit(engine, 5s);
    }

    std::string socketPath() const { return temp.root + "/s"; }
    std::string recordPath() const { return temp.root + "/out.wav"; }

    TempDir temp;
    JackServer server;
    JackProbe probe;
    ChildProcess engine;
};

TEST_F(JackStudio, ListsShowTheJackOutputAndTheProbeAsAMidiSource) {
    ChildProcess lister;
    SpawnOptions options;
    options.home = temp.root;
    spawnProgram(lister, "veldrun-sampler", {"--list-devices", "--list-midi"}, temp.root, options);
    EXPECT_EQ(waitForExit(lister, 10s), 0);
    const std::string out = readWholeFile(lister.stdoutPath);
    EXPECT_NE(out.find("JACK Audio Connection Kit (--audio jack):\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\"system\"  2 out, 44100 Hz  (default)"), std::string::npos) << out;
    EXPECT_NE(out.find("JACK (--midi-api jack):\n  0  \"veldrun-probe:midi_out\""),
              std::string::npos) << out;
    EXPECT_EQ(readWholeFile(lister.stderrPath), "");
}

// Note-on 60, pedal down, note-off, a second later pedal up: middle C sounds from the
// note-on until the pedal lifts, then dies away within its release.
TEST_F(JackStudio, SustainPedalHoldsMiddleCUntilItLifts) {
    ASSERT_NO_FATAL_FAILURE(startEngine());
    // --verbose names the latency JACK reports for the playback ports the outputs feed.
    const std::string said = readWholeFile(engine.stderrPath);
    const std::size_t at = said.find("output latency ");
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_GE(std::atoi(said.c_str() + at + 15), 1) << said.substr(at, 40);
    const double pedalUp = 1.6;
    const std::uint64_t t0 = play({{0.0, {0x90, 60, 100}},
                                   {0.3, {0xB0, 64, 127}},
                                   {0.6, {0x80, 60, 0}},
                                   {pedalUp, {0xB0, 64, 0}}},
                                  2.6);
    const std::vector<float>& x = probe.capturedLeft();
    const std::size_t start = std::size_t(t0 - probe.captureStartFrame());
    const long onset = firstSound(x, 0, x.size());
    ASSERT_GE(onset, long(start)) << "nothing sounded before the note-on";
    EXPECT_LT(onset, long(start + 8 * kPeriod)) << "the note-on sounded within 8 periods";

    // After the key is let go, the pedal keeps the note: no release at 0.6 s.
    const double beforeKeyUp = rmsAt(x, start + framesOf(0.45), framesOf(0.1));
    const double afterKeyUp = rmsAt(x, start + framesOf(0.7), framesOf(0.1));
    const double pedalHeld = rmsAt(x, start + framesOf(1.4), framesOf(0.15));
    EXPECT_GT(afterKeyUp, 0.5 * beforeKeyUp);
    EXPECT_GT(pedalHeld, 0.01);
    EXPECT_NEAR(midiNoteOf(estimatePitchHz(x.data() + start + framesOf(1.0), 8192, kRate)), 60.0, 0.2);
    // The pedal's lifting releases it: silent a quarter second later.
    const double released = rmsAt(x, start + framesOf(pedalUp + 0.3), framesOf(0.2));
    EXPECT_LT(released, 0.02 * pedalHeld);

    // The engine's own recording holds the same note for the same time.
    EXPECT_EQ(terminate(), 0);
    WavAudio recording;
    ASSERT_TRUE(readWav(recordPath(), recording));
    const std::vector<float>& r = recording.left;
    const long recordedOnset = firstSound(r, 0, r.size());
    ASSERT_GE(recordedOnset, 0);
    const std::size_t ro = std::size_t(recordedOnset);
    EXPECT_GT(rmsAt(r, ro + framesOf(0.7), framesOf(0.1)), 0.5 * rmsAt(r, ro + framesOf(0.45), framesOf(0.1)));
    EXPECT_GT(rmsAt(r, ro + framesOf(1.4), framesOf(0.15)), 0.01);
    EXPECT_LT(rmsAt(r, ro + framesOf(pedalUp + 0.3), framesOf(0.2)), 0.02 * pedalHeld);
    EXPECT_EQ(readWholeFile(engine.stdoutPath), "");
}

// A flood of MIDI from the JACK port, 32 events in every period for a second (note-ons and
// note-offs over every key): SIGTERM right after it still ends the engine within 2 s.
TEST_F(JackStudio, SigtermAfterAMidiFloodEndsTheEngineWithinTwoSeconds) {
    ASSERT_NO_FATAL_FAILURE(startEngine());
    std::vector<std::pair<double, std::array<std::uint8_t, 3>>> script;
    const int periods = kRate / kPeriod;
    for (int period = 0; period < periods; ++period)
        for (int i = 0; i < 32; ++i) {
            const auto key = std::uint8_t((period * 32 + i) % 128);
            script.push_back({double(period * kPeriod + i) / kRate,
                              {std::uint8_t(i % 2 == 0 ? 0x90 : 0x80), key, 100}});
        }
    play(script, 1.2);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(terminate(), 0) << readWholeFile(engine.stderrPath);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    std::printf("SIGTERM after a MIDI flood of %zu events: exit after %.0f ms\n", script.size(),
                ms);
    EXPECT_LT(ms, 2000.0);
}

// Twenty notes, each a different key: every one sounds at its pitch, and the time from the
// MIDI event to its first sound in the engine's JACK output (in periods) is reported. The
// probe runs after the engine in each cycle, so what it captures is what the engine just
// rendered: the figure leaves out only the sound card's own output latency.
TEST_F(JackStudio, EachNoteSoundsAtItsPitchSoonAfterItsEvent) {
    ASSERT_NO_FATAL_FAILURE(startEngine());
    constexpr int kNotes = 20;
    constexpr double kSpacing = 0.3;
    std::vector<std::pair<double, std::array<std::uint8_t, 3>>> script;
    for (int i = 0; i < kNotes; ++i) {
        const std::uint8_t key = std::uint8_t(50 + i);
        script.push_back({i * kSpacing, {0x90, key, 100}});
        script.push_back({i * kSpacing + 0.12, {0x80, key, 0}});
    }
    // One take plays every note and measures it; what went wrong is returned, empty when
    // nothing did.
    std::vector<double> latencies;
    auto take = [&]() -> std::string {
        const std::uint64_t t0 = play(script, kNotes * kSpacing + 0.5);
        const std::vector<float>& x = probe.capturedLeft();
        const std::size_t start = std::size_t(t0 - probe.captureStartFrame());
        latencies.clear();
        for (int i = 0; i < kNotes; ++i) {
            const std::size_t event = start + framesOf(i * kSpacing);
            // Up to just before the next note: a busy machine may delay one note a lot,
            // which the median below absorbs.
            const long onset = firstSound(x, event, event + framesOf(kSpacing - 0.02));
            if (onset < 0) return "note " + std::to_string(i) + " did not sound before the next one";
            latencies.push_back(double(std::size_t(onset) - event) / kPeriod);
            const double note =
                midiNoteOf(estimatePitchHz(x.data() + onset + framesOf(0.02), 4096, kRate, 100.0));
            if (std::abs(note - (50.0 + i)) > 0.2)
                return "note " + std::to_string(i) + " sounded as " + std::to_string(note);
        }
        std::sort(latencies.begin(), latencies.end());
        const double median = (latencies[kNotes / 2 - 1] + latencies[kNotes / 2]) / 2.0;
        std::printf("MIDI event to first sound through JACK: median %.2f periods of %d frames "
                    "(min %.2f, max %.2f)\n",
                    median, kPeriod, latencies.front(), latencies.back());
        RecordProperty("median_latency_periods", std::to_string(median));
        // A note-on is played from the next period on; more would mean it waited on something.
        if (median >= 2.0) return "median latency " + std::to_string(median) + " periods";
        return "";
    };
    // The dummy server runs without real-time scheduling: on a loaded machine a stall of a
    // few hundred milliseconds (the probe sees xruns) can put a note's sound past its window.
    // Such a take is played again; a note the engine loses or mistunes fails every take.
    std::string problems;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const int breaksBefore = probe.timelineBreaks();
        const std::string problem = take();
        if (problem.empty()) {
            problems.clear();
            break;
        }
        const std::string line = "take " + std::to_string(attempt) + ": " + problem +
                                 " (the server's timeline broke " +
                                 std::to_string(probe.timelineBreaks() - breaksBefore) + " times)\n";
        std::printf("%s", line.c_str());
        problems += line;
    }
    EXPECT_EQ(problems, "");
    EXPECT_EQ(terminate(), 0);
}

TEST_F(JackStudio, ASourceThatVanishesIsReconnectedWhenItReturns) {
    ASSERT_NO_FATAL_FAILURE(startEngine());
    probe.close();
    std::this_thread::sleep_for(600ms);
    std::string why;
    ASSERT_TRUE(probe.open(why)) << why;
    bool connected = false;
    for (int i = 0; i < 60 && !connected; ++i) {
        connected = probe.midiConnected();
        if (!connected) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(connected) << readWholeFile(engine.stderrPath);
    EXPECT_EQ(terminate(), 0);
    const std::string diagnostics = readWholeFile(engine.stderrPath);
    EXPECT_NE(diagnostics.find("went away"), std::string::npos) << diagnostics;
}

// The test font in the folder the engine reads fonts from at start-up under HOME.
void installSineFont(const TempDir& temp) {
    const std::string folder = temp.root + "/Documents/Halvane/SoundFonts";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    ASSERT_TRUE(writeSineFont(folder + "/sine.sf2"));
}

double pitchAt(const std::vector<float>& x, std::size_t from) {
    if (from + 8192 > x.size()) return 0.0;
    return estimatePitchHz(x.data() + from, 8192, kRate, 100.0);
}

// General MIDI mode: channel 1 (program 0, panned hard left) and channel 2 (program 5, an
// octave higher, hard right) play the same key at once; the recording's sides tell them apart.
TEST_F(JackStudio, GmModePlaysTwoProgramsOnTwoChannelsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(installSineFont(temp));
    ASSERT_NO_FATAL_FAILURE(startEngine({"--midi-mode", "gm"}));
    play({{0.0, {0xB0, 10, 0}}, {0.0, {0xB1, 10, 127}}, {0.0, {0xC1, 5, 0}},
          {0.1, {0x90, 57, 100}}, {0.1, {0x91, 57, 100}},
          {1.1, {0x80, 57, 0}}, {1.1, {0x81, 57, 0}}},
         1.6);
    EXPECT_EQ(terminate(), 0);
    WavAudio recording;
    ASSERT_TRUE(readWav(recordPath(), recording));
    const long onset = firstSound(recording.left, 0, recording.left.size());
    ASSERT_GE(onset, 0) << readWholeFile(engine.stderrPath);
    const std::size_t at = std::size_t(onset) + framesOf(0.3);
    EXPECT_NEAR(midiNoteOf(pitchAt(recording.left, at)), 57.0, 0.2);
    EXPECT_NEAR(midiNoteOf(pitchAt(recording.right, at)), 69.0, 0.2);
    // Hard left and hard right: each side holds one channel only.
    EXPECT_LT(rmsAt(recording.right, at, 4096), 2.0 * rmsAt(recording.left, at, 4096));
    EXPECT_GT(rmsAt(recording.left, at, 4096), 0.01);
}

// General MIDI mode on JACK: each note starts at its own frame, one period after its event,
// wherever in the period the event falls: the onsets keep the events' spacing to the frame.
TEST_F(JackStudio, GmModeNotesStartAtTheirFrameWithinThePeriod) {
    ASSERT_NO_FATAL_FAILURE(installSineFont(temp));
    ASSERT_NO_FATAL_FAILURE(startEngine({"--midi-mode", "gm"}));
    constexpr int kNotes = 8;
    std::vector<std::pair<double, std::array<std::uint8_t, 3>>> script;
    std::vector<double> at;
    for (int i = 0; i < kNotes; ++i) {
        // 0.2 s apart plus 37 frames more each time: every offset within a period differs.
        at.push_back(0.2 * i + 37.0 * i / kRate);
        script.push_back({at.back(), {0x90, 69, 127}});
        script.push_back({at.back() + 0.1, {0x80, 69, 0}});
    }
    const std::uint64_t t0 = play(script, 0.2 * kNotes + 0.3);
    const std::vector<float>& x = probe.capturedLeft();
    std::vector<long> lateness;
    for (int i = 0; i < kNotes; ++i) {
        const std::uint64_t eventFrame = t0 + framesOf(at[std::size_t(i)]);
        const std::size_t from = std::size_t(eventFrame - probe.captureStartFrame());
        const long onset = firstSound(x, from, from + framesOf(0.15));
        ASSERT_GE(onset, 0) << "note " << i << "\n" << readWholeFile(engine.stderrPath);
        lateness.push_back(onset - long(from));
    }
    const auto [low, high] = std::minmax_element(lateness.begin(), lateness.end());
    std::printf("JACK MIDI event to onset, gm mode: %ld..%ld frames (period %d)\n", *low, *high,
                kPeriod);
    EXPECT_LE(*high - *low, 2) << "onsets do not keep the events' frames";
    // One period for the graph's order (the probe's events reach the engine in the next
    // cycle), one for placing each event at its frame, and the attack's first quiet frames.
    EXPECT_LE(*high, 2 * kPeriod + 8);
    EXPECT_EQ(terminate(), 0);
}

// Keyboard mode: a program change gives the main part the font's preset of that program.
TEST_F(JackStudio, KeyboardModeChangesVoiceOnAProgramChange) {
    ASSERT_NO_FATAL_FAILURE(installSineFont(temp));
    ASSERT_NO_FATAL_FAILURE(startEngine({"--live-voice", "SF2:0:0:Sine"}));
    const std::uint64_t t0 = play({{0.0, {0x90, 69, 100}}, {0.4, {0x80, 69, 0}},
                                   {0.6, {0xC0, 5, 0}},
                                   {0.8, {0x90, 69, 100}}, {1.2, {0x80, 69, 0}}},
                                  1.5);
    const std::vector<float>& x = probe.capturedLeft();
    const std::size_t start = std::size_t(t0 - probe.captureStartFrame());
    const long first = firstSound(x, start, start + framesOf(0.3));
    const long second = firstSound(x, start + framesOf(0.75), start + framesOf(1.1));
    ASSERT_GE(first, 0) << readWholeFile(engine.stderrPath);
    ASSERT_GE(second, 0) << readWholeFile(engine.stderrPath);
    EXPECT_NEAR(midiNoteOf(estimatePitchHz(x.data() + first + framesOf(0.05), 8192, kRate, 100.0)),
                69.0, 0.2);
    EXPECT_NEAR(midiNoteOf(estimatePitchHz(x.data() + second + framesOf(0.05), 8192, kRate, 100.0)),
                81.0, 0.2);
    EXPECT_EQ(terminate(), 0);
    EXPECT_NE(readWholeFile(engine.stderrPath).find("program 5: SF2:0:5:gm"), std::string::npos);
}

// A voice whose one sample takes long to load (ten seconds of Ogg Vorbis) is loaded when
// --live-voice chooses it: its first press sounds as soon after its event as a later one.
TEST_F(JackStudio, FirstPressOfAPreloadedVoiceIsAsQuickAsTheNext) {
    const std::string folder = temp.root + "/Documents/Halvane/SoundFonts";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::vector<float> tone(10 * kRate);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(2.0 * M_PI * i / 100.0);
    Sf2TestFont font;
    Sf2TestSample sample;
    sample.compressed = encodeVorbisMono(tone, kRate, 0.0f);
    font.samples.push_back(sample);
    font.instruments.push_back({"Long", {{gen(sf2gen::kSampleId, 0)}}});
    font.presets.push_back({"Long", 0, 0, {{gen(sf2gen::kInstrument, 0)}}});
    ASSERT_TRUE(writeBytes(folder + "/long.sf3", sf2FileBytes(font.lists())));

    ASSERT_NO_FATAL_FAILURE(startEngine({"--live-voice", "SF2:0:0:Long"}));
    bool preloaded = false;
    for (int i = 0; i < 200 && !preloaded; ++i) {
        preloaded = readWholeFile(engine.stderrPath).find("preloaded, 1 of 1") != std::string::npos;
        if (!preloaded) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(preloaded) << readWholeFile(engine.stderrPath);
    // Two keys a second apart, so that the first has died away before the second.
    const std::uint64_t t0 = play({{0.0, {0x90, 69, 100}}, {0.2, {0x80, 69, 0}},
                                   {1.2, {0x90, 72, 100}}, {1.4, {0x80, 72, 0}}},
                                  1.8);
    const std::vector<float>& x = probe.capturedLeft();
    const std::size_t start = std::size_t(t0 - probe.captureStartFrame());
    const long first = firstSound(x, start, start + framesOf(0.9));
    const std::size_t second = start + framesOf(1.2);
    const long next = firstSound(x, second, second + framesOf(0.5));
    ASSERT_GE(first, 0) << readWholeFile(engine.stderrPath);
    ASSERT_GE(next, 0) << readWholeFile(engine.stderrPath);
    const long firstLatency = first - long(start), nextLatency = next - long(second);
    std::printf("event to first sound: first press %ld frames, second press %ld frames\n",
                firstLatency, nextLatency);
    EXPECT_LE(firstLatency, nextLatency + kPeriod);
    EXPECT_EQ(terminate(), 0);
}

}  // namespace
