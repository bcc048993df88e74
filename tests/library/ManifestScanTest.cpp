// The byte scanner is the manifest format: these cases pin how it reads text, well-formed or not.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/Text.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// `to` given as the position of a marker substring of the text, or none when null.
std::size_t positionOf(const std::string& text, const char* marker) {
    // A marker has to occur in the text. If it did not, find would return npos and the case would
    // no longer test a limit.
    return marker ? text.find(marker) : kNoPosition;
}

// One row of the table below. The label is printed when the row fails, and a null toMarker means
// the search has no upper limit.
struct StringCase {
    const char* label;
    std::string text;
    const char* key;
    const char* toMarker;
    std::string expected;
};

// The scan finds the quoted key, then the next colon, then the next two quotes, without looking at
// structure. In {"a": "name", "b": "x"} the value "name" matches as the key, the next colon
// follows "b", and the result is "x". Key, colon and opening quote must lie before the limit,
// while the closing quote may sit exactly on it.
TEST(ManifestScan, ExtractJsonStringReadsBytesBetweenTheNextTwoQuotes) {
    const StringCase cases[] = {
        {"plain value", R"({"name": "Grand Piano"})", "name", nullptr, "Grand Piano"},
        {"escaped quote ends the value", R"({"name": "A\"B"})", "name", nullptr, "A\\"},
        {"escapes come back verbatim", R"({"name": "a\nb"})", "name", nullptr, "a\\nb"},
        {"number value takes the next key", R"({"sample": 5, "pan": 0})", "sample", nullptr,
         "pan"},
        {"key needs both quotes", R"({"sampleStart": "x"})", "sample", nullptr, ""},
        {"keys are case-sensitive", R"({"Name": "x"})", "name", nullptr, ""},
        {"a value spelling the key counts", R"({"a": "name", "b": "x"})", "name", nullptr, "x"},
        {"closing quote beyond to", R"({"name": "Piano"})", "name", "ano", ""},
        {"closing quote exactly at to", R"({"name": "Piano"})", "name", "\"}", "Piano"},
        {"key starting at to", R"({"name": "Piano"})", "name", "\"name", ""},
        {"colon at to", R"({"name": "Piano"})", "name", ":", ""},
        {"opening quote at to", R"({"name": "Piano"})", "name", "\"Piano", ""},
        {"no colon at all", R"({"name" "Piano"})", "name", nullptr, ""},
        {"unterminated value", R"({"name": "Piano)", "name", nullptr, ""},
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(extractJsonString(c.text, c.key, 0, positionOf(c.text, c.toMarker)), c.expected)
            << c.label;
}

TEST(ManifestScan, ExtractJsonStringRespectsFrom) {
    const std::string text = R"({"name": "A"}, {"name": "B"})";
    // Position 1 is the opening quote of the first key, so the start is inclusive. From position 2
    // that key can no longer match and the second object answers.
    EXPECT_EQ(extractJsonString(text, "name", 1, kNoPosition), "A");
    EXPECT_EQ(extractJsonString(text, "name", 2, kNoPosition), "B");
    EXPECT_EQ(extractJsonString(text, "name", text.size(), kNoPosition), "");
    // A start beyond the end of the text finds nothing and must not throw.
    EXPECT_EQ(extractJsonString(text, "name", text.size() + 5, kNoPosition), "");
}

// One row of the number table, where an expected value of kDefault means that no number could be
// read.
struct NumberCase {
    const char* label;
    std::string text;
    const char* toMarker;
    double expected;
};

// The limit bounds where a number may start, not where it ends: with the limit at the "3" of
// 12345, all five digits are still read. If only blanks lie before the limit, the default comes
// back.
TEST(ManifestScan, ExtractJsonNumberReadsTheLongestLeadingNumber) {
    // No row contains -99, so this result can only be the default.
    constexpr double kDefault = -99.0;
    const double inf = std::numeric_limits<double>::infinity();
    const NumberCase cases[] = {
        {"exponent after blanks", "{\"gainDb\":   -6.5e0}", nullptr, -6.5},
        {"blanks include tab cr lf", "{\"gainDb\":\t\r\n 3}", nullptr, 3.0},
        {"hexadecimal", R"({"gainDb": 0x10})", nullptr, 16.0},
        {"hexadecimal float", R"({"gainDb": -0x1.8p1})", nullptr, -3.0},
        {"plus sign", R"({"gainDb": +2.5})", nullptr, 2.5},
        {"trailing letters ignored", R"({"gainDb": 12abc})", nullptr, 12.0},
        {"leading point", R"({"gainDb": .5})", nullptr, 0.5},
        {"infinity word", R"({"gainDb": -Infinity})", nullptr, -inf},
        {"inf word", R"({"gainDb": INF})", nullptr, inf},
        {"quoted number", R"({"gainDb": "3"})", nullptr, kDefault},
        {"null", R"({"gainDb": null})", nullptr, kDefault},
        {"true", R"({"gainDb": true})", nullptr, kDefault},
        {"object", R"({"gainDb": {"x": 1}})", nullptr, kDefault},
        {"double sign", R"({"gainDb": --1})", nullptr, kDefault},
        {"vertical tab is not skipped", "{\"gainDb\":\v1}", nullptr, kDefault},
        {"only blanks up to to", "{\"gainDb\":    7}", "7", kDefault},
        {"colon right before to", R"({"gainDb":7})", "7", kDefault},
        {"number runs past to", R"({"gainDb": 12345})", "345", 12345.0},
        {"key starting at to", R"({"gainDb": 1})", "\"gainDb", kDefault},
        {"colon at to", R"({"gainDb": 1})", ":", kDefault},
        {"missing key", R"({"gain": 1})", nullptr, kDefault},
        {"end of text after colon", R"({"gainDb":)", nullptr, kDefault},
    };
    for (const NumberCase& c : cases)
        EXPECT_EQ(extractJsonNumber(c.text, "gainDb", kDefault, 0, positionOf(c.text, c.toMarker)),
                  c.expected)
            << c.label;
    // NaN is unequal to itself, so it cannot go through the EXPECT_EQ of the table.
    EXPECT_TRUE(std::isnan(extractJsonNumber(R"({"gainDb": nan})", "gainDb", 0, 0, kNoPosition)));
}

// Switches LC_NUMERIC to a locale with a decimal comma: an installed one, else de_DE built
// from the system's locale sources into folder (glibc reads LOCPATH at each setlocale).
bool switchToDecimalCommaLocale(const TempDir& folder) {
    // A setlocale call that fails returns null and changes nothing, so the next name can simply be
    // tried. The first that succeeds stays active for the caller.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_NUMERIC, name)) return true;
    // The folder has to carry the name of the locale, because glibc looks for that name below
    // LOCPATH.
    const std::string built = folder.file("de_DE.UTF-8");
    const std::string command = "localedef -i de_DE -f UTF-8 '" + built + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    setenv("LOCPATH", folder.path().c_str(), 1);
    // The result is kept in a variable so that LOCPATH is removed whether or not the switch
    // worked. Later setlocale calls, the restoring one included, then no longer search the
    // temporary folder.
    const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    return switched;
}

// Puts LC_NUMERIC back as it was when the test ends, whichever way it ends.
struct NumericLocaleRestorer {
    // A null argument only queries. The returned text may be overwritten by the next setlocale
    // call, so it is copied into a string.
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ~NumericLocaleRestorer() { std::setlocale(LC_NUMERIC, saved.c_str()); }
};

TEST(ManifestScan, ExtractJsonNumberUsesAPointWhateverTheLocale) {
    TempDir folder;
    // It must exist before the switch to save the old locale. Its destructor also runs when the
    // test is skipped or an assertion returns early.
    NumericLocaleRestorer restorer;
    if (!switchToDecimalCommaLocale(folder)) GTEST_SKIP() << "no decimal-comma locale available";
    // With a decimal point still in force, the check below would pass without proving anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    // A parser that follows the locale would stop at the point and give 0, since the comma would
    // be its decimal sign.
    EXPECT_EQ(extractJsonNumber(R"({"pan": 0.25,5})", "pan", 0, 0, kNoPosition), 0.25);
}

// The suffix goes first, in either case, and then everything but ASCII letters and digits.
// "__.json" therefore ends up empty, while ".json" has nothing before the suffix and keeps its
// letters. The two UTF-8 bytes of the accented letter are both dropped, giving "caf1".
TEST(ManifestScan, NormalizeKeyKeepsLettersAndDigitsWithoutTheJsonSuffix) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Factory_RhodesEP", "factoryrhodesep"},
        {"Grand Piano 2.JSON", "grandpiano2"},
        {"Strings & Pads", "stringspads"},
        {"a.json", "a"},
        {"__.json", ""},
        {".json", "json"},
        {"Caf\xC3\xA9-1", "caf1"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalizeKey(input), expected) << input;
}

}  // namespace
