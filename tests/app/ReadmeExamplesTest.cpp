// Every command example in README.md, sent to a real engine: each must be accepted (the
// engine's --verbose says nothing went wrong) and, where it plays, be heard in the engine's
// recording. A README example that names a missing voice or sample, or that needs a command
// the README does not show before it, fails here.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "ProcessHarness.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"

using namespace veldrun;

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

// What --verbose says when a line was not taken as the user meant it.
const char* const kTroubleWords[] = {"ignored command line", "not resolved", "could not",
                                     "cannot", "not loaded", "no SoundFont preset",
                                     "does not exist", "holds no", "no manifest of its own",
                                     "failed", "refused", "is not a number"};

// An engine on --audio null, recording, with --verbose, started in the source tree (relative
// folders in the examples resolve there).
class ExampleEngine {
public:
    ExampleEngine(const TempDir& temp, const std::string& name)
        : socket_(temp.file(name + ".sock")), wav_(temp.file(name + ".wav")) {
        SpawnOptions options;
        options.home = temp.root;
        options.workDir = VELDRUN_SOURCE_DIR;
        spawnProgram(child_, "veldrun-sampler",
                     {"--audio", "null", "--socket", socket_, "--record", wav_, "--verbose"},
                     temp.makeDir(name), options);
    }
    ~ExampleEngine() {
        kill(child_.pid, SIGTERM);
        EXPECT_EQ(waitForExit(child_, 5s), 0);
    }
    bool ready() {
        if (!waitForSocketFile(socket_, 10s)) return false;
        // The recording's data begins before any example is sent.
        for (int i = 0; i < 500 && fileSize(wav_) < 4096; ++i) std::this_thread::sleep_for(10ms);
        return true;
    }
    // Sends lines and returns what --verbose said about them (empty when the engine did not
    // get through them within 10 s).
    std::string run(const std::vector<std::string>& lines) {
        recordedBefore_ = fileSize(wav_);
        const std::string sentinel = "README_SENTINEL_" + std::to_string(++sent_);
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        text += sentinel + "\n";  // an unknown word: reported once every line before it ran
        const int fd = connectTo(socket_);
        if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return {};
        close(fd);
        const std::string marker = "ignored command line (unknown command word): \"" + sentinel;
        for (int i = 0; i < 1000; ++i) {
            const std::string all = readWholeFile(child_.stderrPath);
            const std::size_t end = all.find(marker);
            if (end != std::string::npos) {
                const std::size_t begin = seen_;
                seen_ = all.find('\n', end) + 1;
                return all.substr(begin, end - begin) + " ";
            }
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }
    // Whether the recording carries sound after the last run began (waits up to 4 s).
    bool heardSinceRun() {
        for (int i = 0; i < 400; ++i) {
            if (wavPeakFrom(wav_, recordedBefore_) > 0.01f) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Start-up diagnostics are not the examples': skip them.
    void skipStartupDiagnostics() {
        const std::string all = readWholeFile(child_.stderrPath);
        const std::size_t listening = all.find("listening on");
        seen_ = listening == std::string::npos ? all.size() : all.find('\n', listening) + 1;
    }

private:
    std::string socket_;
    std::string wav_;
    ChildProcess child_;
    int sent_ = 0;
    std::size_t seen_ = 0;
    long long recordedBefore_ = 0;
};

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
    // Examples that only set something share one engine; each that plays gets its own, so
    // that what it is heard is its own sound.
    ExampleEngine shared(temp, "shared");
    ASSERT_TRUE(shared.ready());
    shared.skipStartupDiagnostics();
    int played = 0;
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

        std::unique_ptr<ExampleEngine> own;
        if (plays) {
            own = std::make_unique<ExampleEngine>(temp, "play" + std::to_string(++played));
            ASSERT_TRUE(own->ready());
            own->skipStartupDiagnostics();
        }
        ExampleEngine& engine = plays ? *own : shared;
        const std::string said = engine.run(lines);
        ASSERT_FALSE(said.empty()) << "the engine went through the lines";
        for (const char* word : kTroubleWords) EXPECT_EQ(said.find(word), std::string::npos) << said;
        if (plays) {
            EXPECT_TRUE(engine.heardSinceRun());
        }
    }
}

}  // namespace
