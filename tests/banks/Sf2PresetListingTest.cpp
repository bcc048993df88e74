// Every preset a real General MIDI SoundFont lists, as the reference synthesizer lists it,
// is registered under its bank and program. Skipped when the file or fluidsynth is absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/Sf2Fonts.h"

using namespace veldrun;

namespace {

struct ListedPreset {
    int bank;
    int program;
    // Used in the failure message alone; the lookup goes by bank and program.
    std::string name;
};

// "BBB-PPP Name" lines of fluidsynth's "inst 1" command; empty when it cannot run.
std::vector<ListedPreset> listPresetsWithFluidsynth(const std::string& path) {
    // The shell's printf feeds the two commands; -n leaves out MIDI input and the file driver
    // writes to /dev/null, so no sound device is needed. The timeout ends a run that hangs after
    // 60 seconds. The path stands in single quotes and must not contain one.
    const std::string command =
        "printf 'inst 1\\nquit\\n' | timeout 60 fluidsynth -n -a file -o audio.file.name=/dev/null '" +
        path + "' 2>/dev/null";
    std::vector<ListedPreset> presets;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return presets;
    const std::regex line(R"(^(\d{3})-(\d{3}) (.*)$)");
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string text(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Only whole lines of this form count, so other output is passed over. For example
        // "128-000 Standard" gives bank 128, program 0.
        std::smatch m;
        if (std::regex_match(text, m, line))
            presets.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3]});
    }
    pclose(pipe);
    return presets;
}

class RealSoundFontListing : public ::testing::TestWithParam<const char*> {};

TEST_P(RealSoundFontListing, EveryListedPresetIsRegisteredUnderItsBankAndProgram) {
    const std::string path = GetParam();
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed";
    const auto listed = listPresetsWithFluidsynth(path);
    // Without a listing there is nothing to compare, so the test is skipped and does not pass
    // emptily.
    if (listed.empty()) GTEST_SKIP() << "fluidsynth is not installed or listed nothing";

    Sf2FontSet fonts;
    ASSERT_EQ(fonts.add(path), "");
    for (const ListedPreset& p : listed) {
        // The numbers carry no leading zeros here: a listed 000-005 is looked up as sf2_0_5.
        const std::string key = "sf2_" + std::to_string(p.bank) + "_" + std::to_string(p.program);
        const auto it = fonts.presetZones.find(key);
        // Must be an ASSERT, since the next line reads through the iterator.
        ASSERT_NE(it, fonts.presetZones.end()) << key << " (" << p.name << ") not registered";
        EXPECT_FALSE(it->second.empty()) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(DebianSoundFonts, RealSoundFontListing,
                         ::testing::Values("/usr/share/sounds/sf2/TimGM6mb.sf2",
                                           "/usr/share/sounds/sf2/FluidR3_GM.sf2"));

}  // namespace
