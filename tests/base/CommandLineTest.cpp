// The shared option convention, on a table with one option of each kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/CommandLine.h"
#include "base/ProgramHelp.h"

using namespace veldrun;

namespace {

// Runs one table of options, with a row for each kind, through the command line parser, the
// named-pair reader and the three help writers. The table's rows write straight into a Values
// object, so a test parses first and then looks at that object, while errors come back as text.
// The parser reports an outcome as well, which tells a normal run from help, version or error.
enum class Mode { Fast, Slow };

struct Values {
    bool verbose = false;
    std::string socket = "default";
    int rate = 0;
    double gain = 1.0;
    Mode mode = Mode::Fast;
    // Kept apart from port because the option may be given without a value: midi true with an
    // empty port means just that.
    bool midi = false;
    std::string port;
    std::vector<std::string> fonts;
};

// The rows keep references to v, so v must outlive the table and each later use of the table
// writes to that same object.
std::vector<OptionSpec> tableFor(Values& v) {
    // Written out by hand because it sets two fields at once. The empty string it returns means
    // that the value was accepted.
    OptionSpec midi{"midi", "PORT", OptionValue::Optional, "open MIDI input",
                    [&v](const std::string& port) {
                        v.midi = true;
                        v.port = port;
                        return std::string();
                    },
                    {}};
    return {flagOption("verbose", "say more", v.verbose),
            textOption("socket", "PATH", "control socket", v.socket),
            wholeNumberOption("rate", "HZ", "rate", v.rate, 8000, 192000, "Hz"),
            numberOption("gain", "DB", "gain", v.gain, -60.0, 12.0, "dB"),
            choiceOption("mode", "MODE", "how", v.mode, {{"fast", Mode::Fast}, {"slow", Mode::Slow}}),
            midi,
            listOption("sf2", "FILE", "a font", v.fonts)};
}

using Outcome = ParsedCommandLine::Outcome;

TEST(CommandLine, ReadsEachFormAndRefusesWithOneLine) {
    const struct {
        std::vector<std::string> args;
        Outcome outcome;
        std::string error;
    } cases[] = {
        {{}, Outcome::Run, ""},
        {{"--socket", "/t/a", "--rate=48000", "--verbose", "--gain", "-6", "--mode=slow"}, Outcome::Run, ""},
        {{"--socket=/t/a=b"}, Outcome::Run, ""},
        {{"--midi", "USB Keys", "--sf2", "a.sf2", "--sf2=b.sf2"}, Outcome::Run, ""},
        {{"--midi", "--verbose"}, Outcome::Run, ""},  // an option is never an optional value
        {{"-h", "--bogus"}, Outcome::Help, ""},       // the first of them decides
        {{"--version"}, Outcome::Version, ""},
        {{"-V"}, Outcome::Version, ""},
        {{"--sokcet", "/t/x"}, Outcome::Error, "unknown option --sokcet"},
        {{"--socket=/t/x", "-x"}, Outcome::Error, "unknown option -x"},
        {{"--Socket", "/t/x"}, Outcome::Error, "unknown option --Socket"},
        {{"--sock", "/t/x"}, Outcome::Error, "unknown option --sock"},  // no abbreviations
        {{"--bogus", "--help"}, Outcome::Error, "unknown option --bogus"},
        {{"--socket"}, Outcome::Error, "--socket needs a value (PATH)"},
        {{"--socket="}, Outcome::Error, "--socket must be a value that is not empty, not \"\""},
        {{"--verbose=1"}, Outcome::Error, "--verbose takes no value"},
        {{"--rate", "44.1k"}, Outcome::Error, "--rate must be a whole number of Hz from 8000 to 192000, not \"44.1k\""},
        {{"--rate=+48000"}, Outcome::Error, "--rate must be a whole number of Hz from 8000 to 192000, not \"+48000\""},
        {{"--rate", "7999"}, Outcome::Error, "--rate must be a whole number of Hz from 8000 to 192000, not \"7999\""},
        {{"--gain", "nan"}, Outcome::Error, "--gain must be a number of dB from -60 to 12, not \"nan\""},
        {{"--gain", "3x"}, Outcome::Error, "--gain must be a number of dB from -60 to 12, not \"3x\""},
        {{"--mode", "medium"}, Outcome::Error, "--mode must be one of fast, slow, not \"medium\""},
        {{"stray"}, Outcome::Error, "unexpected argument \"stray\""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        // A fresh object for each row, so that no row starts with values an earlier one left
        // behind.
        Values v;
        // The last argument, false, says that this program takes no operands, which is why "stray"
        // is an error here.
        const ParsedCommandLine parsed = parseCommandLine(tableFor(v), c.args, false);
        EXPECT_EQ(parsed.outcome, c.outcome) << joined;
        EXPECT_EQ(parsed.error, c.error) << joined;
    }

    Values v;
    // A required value is taken even when it starts with '-', so "-6" goes to --gain. An optional
    // one is not, so --midi leaves "--sf2" to be read as the next option.
    parseCommandLine(tableFor(v), {"--socket", "/t/a", "--rate=48000", "--verbose", "--gain", "-6",
                                   "--mode=slow", "--midi", "--sf2", "a", "--sf2=b", "--socket=/t/b"},
                     false);
    EXPECT_EQ(v.socket, "/t/b");  // a later use replaces an earlier one
    EXPECT_EQ(v.rate, 48000);
    EXPECT_TRUE(v.verbose);
    EXPECT_EQ(v.gain, -6.0);
    EXPECT_EQ(v.mode, Mode::Slow);
    EXPECT_TRUE(v.midi);
    EXPECT_EQ(v.port, "");  // "--sf2" starts with '-': not the port
    // A list option adds on each use, unlike --socket, where the last use wins.
    EXPECT_EQ(v.fonts, (std::vector<std::string>{"a", "b"}));
}

TEST(CommandLine, OperandsStandAmongOptionsUntilTheDoubleDash) {
    Values v;
    const ParsedCommandLine parsed = parseCommandLine(
        tableFor(v), {"STATUS", "--socket", "/t/s", "-", "--", "--socket", "-h", "-x"}, true);
    ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.error;
    // A lone "-" is an operand. The first "--" is dropped and ends the options, so what follows is
    // kept as it stands: "-h" asks for no help and the second "--socket" sets nothing.
    EXPECT_EQ(parsed.operands, (std::vector<std::string>{"STATUS", "-", "--socket", "-h", "-x"}));
    EXPECT_EQ(v.socket, "/t/s");
    // Without the double dash, "-h" is still an option after an operand.
    EXPECT_EQ(parseCommandLine(tableFor(v), {"STATUS", "-h"}, true).outcome, Outcome::Help);
}

// Here names carry no dashes, in the input or in the errors, and a flag takes a word such as yes
// or off, whereas the command line refuses --verbose=1.
TEST(CommandLine, NamedPairsGoThroughTheSameTable) {
    const struct {
        const char* name;
        const char* value;
        std::string error;
    } cases[] = {
        {"socket", "/t/conf", ""},
        {"verbose", "yes", ""},
        {"rate", "44100", ""},
        {"sf2", "c.sf2", ""},
        {"rate", "fast", "rate must be a whole number of Hz from 8000 to 192000, not \"fast\""},
        {"verbose", "maybe", "verbose must be true or false, not \"maybe\""},
        {"sokcet", "/t/x", "unknown option sokcet"},
    };
    Values v;
    const std::vector<OptionSpec> table = tableFor(v);
    // All rows share one Values object, so the checks below see what is left after the refused
    // rows too: "fast" comes after 44100 and must not disturb it.
    for (const auto& c : cases) EXPECT_EQ(applyNamedOption(table, c.name, c.value), c.error) << c.name;
    EXPECT_EQ(v.socket, "/t/conf");
    EXPECT_TRUE(v.verbose);
    EXPECT_EQ(v.rate, 44100);
    EXPECT_EQ(applyNamedOption(table, "verbose", "off"), "");
    EXPECT_FALSE(v.verbose);
}

TEST(ProgramHelp, HelpManPageAndCompletionShareTheRows) {
    Values v;
    const std::vector<OptionSpec> table = tableFor(v);
    const ProgramHelp help{"veldrun-x", "does x", "[FILE]", "Reads FILE.\n\nThen - writes it.",
                           "Exit status: 0."};
    const std::string text = formatHelp(help, table);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(text.rfind("usage: veldrun-x [OPTION ...] [FILE]\n", 0), 0u) << text;
    EXPECT_NE(text.find("  -h, --help            print this help and exit\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  --socket PATH         control socket\n"), std::string::npos) << text;
    // Square brackets mark a value that may be left out. The descriptions in these rows all start
    // after 24 characters, so a wider column changes all three expected strings.
    EXPECT_NE(text.find("  --midi [PORT]         open MIDI input\n"), std::string::npos) << text;

    const std::string man = formatManPage(help, table, "1.2.3");
    // Hyphens are written as \- because the man page formatter may otherwise print a typographic
    // hyphen, which does not work when copied into a shell. Free text such as "Then - writes it."
    // is escaped too.
    EXPECT_NE(man.find(".TH VELDRUN\\-X 1 \"\" \"veldrun\\-x 1.2.3\""), std::string::npos) << man;
    EXPECT_NE(man.find("veldrun\\-x \\- does x"), std::string::npos) << man;
    EXPECT_NE(man.find("\\fB\\-\\-socket\\fR \\fIPATH\\fR\ncontrol socket\n"), std::string::npos) << man;
    EXPECT_NE(man.find("Then \\- writes it."), std::string::npos) << man;
    // The name is searched for unescaped, which works because no name in this table contains a
    // hyphen.
    for (const OptionSpec& spec : table) EXPECT_NE(man.find("\\-\\-" + spec.name), std::string::npos);

    const std::string completion = formatBashCompletion(help, table);
    // A choice option completes to its own words, and the FILE option below to file names.
    EXPECT_NE(completion.find("--mode) COMPREPLY=($(compgen -W \"fast slow\""), std::string::npos) << completion;
    EXPECT_NE(completion.find("--sf2) COMPREPLY=($(compgen -f"), std::string::npos) << completion;
    // The function name has underscores where the program name has hyphens, while the command
    // being completed keeps its real name.
    EXPECT_NE(completion.find("complete -o filenames -F _veldrun_x_complete veldrun-x"), std::string::npos);
    for (const OptionSpec& spec : table) EXPECT_NE(completion.find(" --" + spec.name), std::string::npos);
}

}  // namespace
