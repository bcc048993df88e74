// The floors of the code base, held by its includes: a folder reaches only the folders below
// it. base is the ground floor; render, banks and library stand on it side by side and never
// include one another; the engine stands on those three, the commands on the engine, and the
// programs on everything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The folders each source folder may include from (its own included).
const std::map<std::string, std::set<std::string>>& floorReach() {
    static const std::map<std::string, std::set<std::string>> reach = {
        {"base", {"base"}},
        {"render", {"base", "render"}},
        {"banks", {"base", "banks"}},
        {"library", {"base", "library"}},
        {"engine", {"base", "render", "banks", "library", "engine"}},
        {"commands", {"base", "render", "banks", "library", "engine", "commands"}},
        {"midifile", {"base", "render", "banks", "library", "engine", "commands", "midifile"}},
        {"app", {"base", "render", "banks", "library", "engine", "commands", "midifile", "app"}},
    };
    return reach;
}

// "folder/File.h: includes other/Thing.h" for every project include of text that the
// folder may not reach. A folder that is not a floor has no rule.
std::vector<std::string> floorViolations(const std::string& folder, const std::string& file,
                                         const std::string& text) {
    std::vector<std::string> found;
    const auto rule = floorReach().find(folder);
    if (rule == floorReach().end()) return found;
    static const std::regex include(R"re(^\s*#\s*include\s*"([A-Za-z_]+)/([^"]+)")re");
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        if (!rule->second.count(m[1].str()))
            found.push_back(folder + "/" + file + ": includes " + m[1].str() + "/" + m[2].str());
    }
    return found;
}

TEST(IncludeFloors, RuleRefusesIncludesThatReachSidewaysOrUp) {
    struct Case {
        const char* folder;
        const char* include;
        bool allowed;
    };
    const Case cases[] = {
        {"render", "#include \"base/Limits.h\"", true},
        {"render", "#include \"render/VoicePool.h\"", true},
        {"render", "#include \"banks/SampleLoad.h\"", false},    // sideways
        {"banks", "#include \"library/VoiceLookup.h\"", false},  // sideways
        {"library", "#include \"render/VoicePool.h\"", false},   // sideways
        {"base", "#include \"render/VoicePool.h\"", false},      // up
        {"engine", "#include \"commands/CommandFields.h\"", false},  // up
        {"engine", "  #  include \"library/ManifestLoad.h\"", true},
        {"commands", "#include \"engine/SamplerEngine.h\"", true},
        {"commands", "#include \"tests/support/TempDir.h\"", false},
        {"render", "#include <vector>", true},                    // not a project include
        {"render", "#include \"Local.h\"", true},                 // no folder
    };
    for (const Case& c : cases)
        EXPECT_EQ(floorViolations(c.folder, "X.cpp", c.include).empty(), c.allowed)
            << c.folder << ": " << c.include;
}

TEST(IncludeFloors, EverySourceFileIncludesOnlyFloorsItMayReach) {
    namespace fs = std::filesystem;
    const fs::path root = VELDRUN_SOURCE_DIR;
    std::vector<std::string> violations;
    int filesRead = 0;
    for (const auto& [folder, allowed] : floorReach()) {
        if (!fs::is_directory(root / folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            ++filesRead;
            for (std::string& v : floorViolations(
                     folder, fs::relative(entry.path(), root / folder).string(), text.str()))
                violations.push_back(std::move(v));
        }
    }
    EXPECT_GT(filesRead, 0) << "no source files found under " << root;
    std::string listed;
    for (const std::string& v : violations) listed += "\n  " + v;
    EXPECT_TRUE(violations.empty()) << "includes that break the floors:" << listed;
}

}  // namespace
