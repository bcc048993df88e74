// Every command example in README.md, sent to a real engine: each must be accepted (the
// engine's --verbose says nothing went wrong) and, where it plays, be heard in the engine's
// recording. A README example that names a missing voice or sample, or that needs a command
// the README does not show before it, fails here.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "ProcessHarness.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {

struct Example {
    std::vector<std::string> lines;  // command lines, as a user would send them
    std::string source;              // the README line they come from
};

// Examples from the command table (its last cell) and from the indented shell lines
// (single-quoted command lines, a leading script time dropped).
std::vector<Example> readmeExamples(const std::string& readme) {
    static const std::regex tableCell(R"(\| `([A-Z][A-Z0-9_]+(?:\\\|[^`]*)?)` \|\s*$)");
    static const std::regex quoted(R"('(?:[0-9.]+ )?([A-Z][A-Z0-9_]+(?:\|[^'\\]*)?)(?:\\n)?')");
    std::vector<Example> examples;
    std::istringstream in(readme);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        if (line.rfind("| `", 0) == 0 && std::regex_search(line, match, tableCell)) {
            examples.push_back({{std::regex_replace(match[1].str(), std::regex(R"(\\\|)"), "|")},
                                line});
        } else if (line.rfind("    ", 0) == 0) {
            Example example{{}, line};
            for (auto it = std::sregex_iterator(line.begin(), line.end(), quoted);
                 it != std::sregex_iterator(); ++it)
                example.lines.push_back((*it)[1].str());
            if (!example.lines.empty()) examples.push_back(example);
        }
    }
    return examples;
}

std::string wordOf(const std::string& line) { return line.substr(0, line.find('|')); }

// The largest magnitude among the float samples of a WAV still being written, from byte
// offset from (at least the start of its data) to its current end.
float peakFrom(const std::string& path, std::streamoff from) {
    std::ifstream file(path, std::ios::binary);
    std::string head(4096, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    const std::size_t data = head.find("data");
    if (data == std::string::npos) return 0.0f;
    const std::streamoff first = static_cast<std::streamoff>(data + 8);
    from = std::max(from, first);
    from = first + (from - first) / 4 * 4;
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size <= from) return 0.0f;
    std::vector<float> samples(static_cast<std::size_t>((size - from) / 4));
    file.seekg(from);
    file.read(reinterpret_cast<char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
    float peak = 0.0f;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    return peak;
}

std::streamoff sizeOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file ? static_cast<std::streamoff>(file.tellg()) : 0;
}

// What --verbose says when a line was not taken as the user meant it.
const char* const kTroubleWords[] = {"ignored command line", "not resolved", "could not",
                                     "cannot", "not loaded", "no SoundFont preset",
                                     "does not exist", "holds no", "no manifest of its own",
                                     "failed", "refused"};

TEST(ReadmeExamples, EachIsAcceptedAndThoseThatPlayAreHeard) {
    const std::string readme = readWholeFile(std::string(VELDRUN_SOURCE_DIR) + "/README.md");
    const std::vector<Example> examples = readmeExamples(readme);
    ASSERT_FALSE(examples.empty());
    std::string liveSetup;
    for (const Example& e : examples)
        for (const std::string& l : e.lines)
            if (wordOf(l) == "LIVE_CFG") liveSetup = l;
    ASSERT_FALSE(liveSetup.empty()) << "the README shows how to turn the live keyboard on";

    TempDir temp;
    for (const Example& example : examples) {
        SCOPED_TRACE(example.source);
        // What the example needs around it to sound: a pattern around a step, the live
        // keyboard's set-up before a note-on (the README says both).
        std::vector<std::string> lines;
        bool plays = false;
        for (const std::string& l : example.lines) {
            const std::string word = wordOf(l);
            if (word == "SEQ_ADD" || word == "SEQ_ZONE") {
                lines.insert(lines.end(), {"SEQ_CLEAR|1920|120|480", l, "SEQ_COMMIT|1"});
                plays = true;
            } else if (word == "RAW_MIDI" && l.rfind("RAW_MIDI|14", 0) == 0) {
                lines.insert(lines.end(), {liveSetup, l});
                plays = true;
            } else {
                lines.push_back(l);
                plays = plays || word == "VOICE" || word == "ZONE";
            }
        }

        const std::string socket = temp.file("s");
        const std::string wav = temp.file("out.wav");
        ChildProcess engine;
        SpawnOptions options;
        options.home = temp.root;
        options.workDir = VELDRUN_SOURCE_DIR;  // relative folders in the examples resolve here
        spawnProgram(engine, "veldrun-sampler",
                     {"--audio", "null", "--socket", socket, "--record", wav, "--verbose"},
                     temp.root, options);
        ASSERT_TRUE(waitForSocketFile(socket, 10s));
        // Let the recording start, so its data begins before the example is sent.
        for (int i = 0; i < 200 && sizeOf(wav) < 4096; ++i) std::this_thread::sleep_for(10ms);
        const std::streamoff before = sizeOf(wav);

        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        text += "README_SENTINEL\n";  // an unknown word: reported once every line before it ran
        const int fd = connectTo(socket);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        std::string diagnostics;
        for (int i = 0; i < 1000; ++i) {
            diagnostics = readWholeFile(engine.stderrPath);
            if (diagnostics.find("README_SENTINEL") != std::string::npos) break;
            std::this_thread::sleep_for(10ms);
        }
        const std::size_t listening = diagnostics.find("listening on");
        ASSERT_NE(listening, std::string::npos) << diagnostics;
        std::string afterStart = diagnostics.substr(listening);
        afterStart = afterStart.substr(0, afterStart.find("ignored command line (unknown command "
                                                          "word): \"README_SENTINEL\""));
        for (const char* word : kTroubleWords)
            EXPECT_EQ(afterStart.find(word), std::string::npos) << afterStart;

        if (plays) {
            float peak = 0.0f;
            for (int i = 0; i < 400 && peak <= 0.01f; ++i) {
                std::this_thread::sleep_for(10ms);
                peak = peakFrom(wav, before);
            }
            EXPECT_GT(peak, 0.01f) << "heard";
        }
        kill(engine.pid, SIGTERM);
        EXPECT_EQ(waitForExit(engine, 5s), 0);
    }
}

}  // namespace
