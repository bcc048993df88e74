// A SoundFont whose samples are Ogg Vorbis streams plays like the same font with plain
// 16-bit samples, within what the encoding loses; a damaged stream is refused, its reason
// reported, and the engine plays on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "commands/DispatchCommandLine.h"
#include "engine/SamplerEngine.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"
#include "support/VorbisWriter.h"

using namespace veldrun;

namespace {

constexpr int kBlock = 512;
constexpr int kToneFrames = 30000;
constexpr int kLoopStart = 10000;  // the loop holds whole cycles of 100 frames
constexpr int kLoopEnd = 29900;

// 441 Hz with its second and third harmonics, rising over the first 2000 frames.
std::vector<float> toneValues(int frames = kToneFrames) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double phase = 2.0 * M_PI * i / 100.0;
        const double rise = std::min(1.0, i / 2000.0);
        v[static_cast<size_t>(i)] = static_cast<float>(
            rise * (0.4 * std::sin(phase) + 0.15 * std::sin(2 * phase) + 0.08 * std::sin(3 * phase)));
    }
    return v;
}

// The tone as a looping sample: 16-bit points, or (compressed) an Ogg Vorbis stream.
Sf2TestSample toneSample(bool compressed) {
    Sf2TestSample s;
    const std::vector<float> v = toneValues();
    if (compressed) {
        s.compressed = encodeVorbisMono(v, 44100);
    } else {
        for (float x : v) s.data.push_back(static_cast<int16_t>(std::lround(32767.0f * x)));
    }
    s.loopStart = kLoopStart;
    s.loopEnd = kLoopEnd;
    return s;
}

// The tone is the font's second sample: a compressed one's stream then starts well inside
// "smpl", so that loop points taken from where the stream starts would miss.
Sf2TestFont toneFont(Sf2TestSample sample) {
    Sf2TestFont f;
    Sf2TestSample first;
    first.data.assign(3001, 1000);
    if (!sample.compressed.empty())
        first.compressed = encodeVorbisMono(std::vector<float>(first.data.size(), 0.03f), 44100);
    f.samples.push_back(std::move(first));
    f.samples.push_back(std::move(sample));
    f.instruments.push_back({"Inst", {{gen(sf2gen::kSampleModes, 1), gen(sf2gen::kSampleId, 1)}}});
    f.presets.push_back({"Tone", 0, 0, {{gen(sf2gen::kInstrument, 0)}}});
    return f;
}

struct FontPlay {
    TempDir dir;
    SamplerEngine engine{""};
    std::vector<std::string> diagnostics;

    FontPlay(const Sf2TestFont& font, const std::string& name) {
        engine.diagnosticSink = [this](const std::string& l) { diagnostics.push_back(l); };
        dir.makeDir("fonts");
        EXPECT_TRUE(writeBytes(dir.file("fonts/" + name), sf2FileBytes(font.lists())));
        dispatchCommandLine(engine, "SET_SF2_DIR|" + dir.file("fonts"));
        engine.master.update([](MasterSnapshot& m) {
            m.reverbLevel = 0.0f;
            m.bus.dspEnabled = false;
        });
    }

    // The left output of line's note over blocks.
    std::vector<float> play(const std::string& line, int blocks) {
        dispatchCommandLine(engine, line);
        std::vector<float> out(2 * kBlock), left;
        for (int b = 0; b < blocks; ++b) {
            engine.renderAudioBlock(out.data(), kBlock);
            for (int i = 0; i < kBlock; ++i) left.push_back(out[2 * i]);
        }
        return left;
    }
};

// Signal over difference, in dB.
double snrDb(const std::vector<float>& reference, const std::vector<float>& other) {
    double signal = 0.0, noise = 0.0;
    for (size_t i = 0; i < reference.size(); ++i) {
        signal += double{reference[i]} * reference[i];
        const double d = double{other[i]} - reference[i];
        noise += d * d;
    }
    return 10.0 * std::log10(signal / std::max(noise, 1e-30));
}

// An octave above the sample's pitch, held for a second.
const std::string kNote = "VOICE|3|SF2:0:0:Tone|72|100|1.0|1.0|0|0|0";

TEST(CompressedSoundFont, PlaysLikeTheSameFontWithPlainSamples) {
    FontPlay plain(toneFont(toneSample(false)), "tone.sf2");
    FontPlay compressed(toneFont(toneSample(true)), "tone.sf3");
    // 1.5 s: the note's whole sample at twice its speed, then round its loop.
    const int blocks = 130;
    const std::vector<float> a = plain.play(kNote, blocks);
    const std::vector<float> b = compressed.play(kNote, blocks);
    EXPECT_TRUE(compressed.diagnostics.empty()) << compressed.diagnostics.front();
    const float peak = *std::max_element(a.begin(), a.end());
    ASSERT_GT(peak, 0.05f);
    // The loop is crossed many times in the second half: a loop placed anywhere but at the
    // decoded frames the file names would cost the match there.
    const std::vector<float> firstHalf(a.begin(), a.begin() + a.size() / 2);
    const std::vector<float> secondHalf(a.begin() + a.size() / 2, a.end());
    EXPECT_GT(snrDb(firstHalf, std::vector<float>(b.begin(), b.begin() + b.size() / 2)), 30.0);
    EXPECT_GT(snrDb(secondHalf, std::vector<float>(b.begin() + b.size() / 2, b.end())), 30.0);
}

// Where each page of an Ogg stream starts.
std::vector<size_t> pageStarts(const std::string& stream) {
    std::vector<size_t> pages;
    for (size_t at = stream.find("OggS"); at != std::string::npos; at = stream.find("OggS", at + 4))
        pages.push_back(at);
    return pages;
}

TEST(CompressedSoundFont, DamagedStreamIsRefusedWithItsReason) {
    // Long enough for its audio to fill three pages (after two of headers): a flipped byte
    // fails its page's checksum, and the decoder loses the page.
    const std::string stream = encodeVorbisMono(toneValues(8 * kToneFrames), 44100);
    const std::vector<size_t> pages = pageStarts(stream);
    ASSERT_GE(pages.size(), 5u);
    const auto flipped = [&](size_t at) {
        std::string bytes = stream;
        bytes[at] ^= 0x5A;
        return bytes;
    };
    const struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"first audio page damaged", flipped((pages[2] + pages[3]) / 2), "its pages hold"},
        {"middle page damaged", flipped((pages[3] + pages[4]) / 2), "a page is corrupt or missing"},
        {"last page damaged", flipped(stream.size() - 20), "its pages hold"},
        {"header damaged", flipped(pages[1] + 100), "damaged Vorbis header"},
        {"no capture pattern", flipped(0), "not an Ogg Vorbis stream"},
        {"cut short", stream.substr(0, stream.size() - 300), "last page is missing or cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sf2TestSample sample = toneSample(false);
        sample.data.clear();
        sample.compressed = c.bytes;
        FontPlay f(toneFont(sample), "tone.sf3");
        const std::vector<float> out = f.play(kNote, 4);
        EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f) << "nothing sounds";
        const bool reported = std::any_of(f.diagnostics.begin(), f.diagnostics.end(),
                                          [&](const std::string& l) {
                                              return l.find(c.reason) != std::string::npos &&
                                                     l.find("tone.sf3") != std::string::npos;
                                          });
        EXPECT_TRUE(reported) << (f.diagnostics.empty() ? "" : f.diagnostics.front());
    }
}

}  // namespace
