/*
 * Builds the table that ties option names to the fields of a StartupOptions, parses the arguments
 * with it, and works out the folders and files that start-up looks in. The table writes into the
 * object it was built for, so that object must outlive it. For the factory bank a list of
 * candidates is made first and then probed for the first existing folder, while the SoundFont
 * folders and the configuration path are put together without a look at the disk.
 */
#include "engine/StartupOptions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/Limits.h"
#include "engine/UserDirs.h"

namespace veldrun {

std::string audioChoiceList() {
    std::string list;
    // The separator goes before each name but the first, so two names a and b give "a, b".
    for (const AudioChoice& choice : kAudioChoices) list += (list.empty() ? "" : ", ") + std::string(choice.name);
    return list;
}

const ProgramHelp& samplerProgramHelp() {
    // Built at the first call and shared by later ones, so the returned reference stays valid. The
    // text repeats the search order of factoryBankCandidates and userSoundFontFolders; a change
    // there needs one here.
    static const ProgramHelp help{
        "veldrun-sampler",
        "the sampler engine, played by command lines on its control socket",
        "",
        "Finds its factory bank, opens the audio output, scans the user's SoundFont folders\n"
        "and serves the control socket until SIGINT or SIGTERM. Once it serves it writes one\n"
        "line (socket, bank, voices and presets, audio output, rate and period) and nothing\n"
        "more unless the audio output is lost or comes back, or --verbose asks.",
        "Without --factory-bank the folders FactoryBank, ../Resources/FactoryBank and\n"
        "../../FactoryBank (relative to the working directory) are probed, then the bank\n"
        "installed beside the program (../share/veldrun/FactoryBank from its folder), then the\n"
        "demo bank of the source tree it was built from. The SoundFonts under\n"
        "Documents/Halvane/Bank Sounds and Documents/Halvane/SoundFonts (Documents as\n"
        "xdg-user-dir names it, else $HOME/Documents) and $XDG_DATA_HOME/veldrun/soundfonts\n"
        "are scanned at start-up, then --sf2-dir and each --sf2. A path among those that is\n"
        "missing or not a SoundFont is reported on standard error, and the engine runs on.\n"
        "\n"
        "Options may also be set in $XDG_CONFIG_HOME/veldrun/sampler.conf\n"
        "(~/.config/veldrun/sampler.conf), one \"option = value\" per line with the names above\n"
        "(\"socket = /run/user/1000/veldrun\", \"verbose = yes\"); '#' starts a comment line.\n"
        "The command line wins; a bad line stops start-up, naming the file and the line.\n"
        "\n"
        "Exit status: 0 after SIGINT or SIGTERM, --help or --version; 1 when start-up fails\n"
        "(the reason is one line on standard error); 2 for an unknown option or a refused value."};
    return help;
}

// The setters keep references into o, so the table must not be used after o is gone, nor with a
// copy of o in mind: values would still land in the first object.
std::vector<OptionSpec> startupOptionTable(StartupOptions& o) {
    std::string audioHelp = "where the audio goes, one of:";
    std::vector<std::pair<std::string, AudioApiChoice>> audioChoices;
    // The position in kAudioChoices is cast to the enum, so both must keep the same order: the
    // entry at index 2 selects AudioApiChoice(2).
    for (std::size_t i = 0; i < kAudioChoices.size(); ++i) {
        std::string name = kAudioChoices[i].name;
        // Pads the name to eight characters so that the descriptions line up: a four-letter name
        // gets four spaces. A longer name would be cut in the help text, but the choice itself
        // keeps the full name.
        name.resize(8, ' ');
        audioHelp += "\n  " + name + " " + kAudioChoices[i].description;
        audioChoices.emplace_back(kAudioChoices[i].name, AudioApiChoice(i));
    }
    // The cast adds one here, so index 0 selects MidiApiChoice(1). Value 0 has no name in this
    // table and cannot be chosen by an option.
    std::vector<std::pair<std::string, MidiApiChoice>> midiApis;
    for (std::size_t i = 0; i < kMidiApiChoices.size(); ++i)
        midiApis.emplace_back(kMidiApiChoices[i], MidiApiChoice(i + 1));
    // No offset this time: the first mode name stands for value 0, so the names must follow the
    // enum from its start.
    std::vector<std::pair<std::string, MidiMode>> midiModes;
    for (std::size_t i = 0; i < kMidiModeChoices.size(); ++i)
        midiModes.emplace_back(kMidiModeChoices[i], MidiMode(i));

    // Giving the option turns MIDI input on, whether or not a port comes with it. The port text is
    // stored as given and not matched against the ports here, so the setter has nothing to refuse
    // and returns an empty string.
    OptionSpec midi{"midi", "PORT", OptionValue::Optional,
                    "open the MIDI input port \"Veldrun Sampler\" and connect it to PORT,\n"
                    "a number or part of a name from --list-midi",
                    [&o](const std::string& port) {
                        o.midi = true;
                        o.midiPort = port;
                        return std::string();
                    },
                    {}};
    // The defaults named in these help texts are words alone; the values come from the initial
    // fields of StartupOptions, so change both together. The period limits are different: the same
    // constants make the text and the check.
    return {
        textOption("factory-bank", "DIR", "voice manifest folder (otherwise the folders below are probed)",
                   o.factoryBankDir),
        textOption("socket", "PATH", std::string("control socket (default ") + kDefaultSocketPath + ")",
                   o.socketPath),
        choiceOption("audio", "MODE", audioHelp, o.audio, audioChoices),
        textOption("device", "NAME|INDEX", "an output device of --list-devices (part of a name will do)",
                   o.device),
        wholeNumberOption("rate", "HZ", "sample rate to ask for (default 44100)", o.rate,
                          kMinSampleRate, kMaxSampleRate, "Hz"),
        wholeNumberOption("period", "FRAMES",
                          "frames per audio period, " + std::to_string(kMinPeriodFrames) + ".." +
                              std::to_string(kMaxPeriodFrames) + " (default 128)",
                          o.periodFrames, kMinPeriodFrames, kMaxPeriodFrames, "frames"),
        midi,
        choiceOption("midi-api", "API", "alsa or jack (default: the ALSA sequencer, else JACK)",
                     o.midiApi, midiApis),
        choiceOption("midi-mode", "MODE",
                     "keyboard: the arranger keyboard, program change choosing its\n"
                     "main voice (default); gm: sixteen General MIDI channels on\n"
                     "strips 1-16, each playing its own program",
                     o.midiMode, midiModes),
        wholeNumberOption("midi-channel", "N", "keyboard mode listens to MIDI channel N (1-16) alone",
                          o.midiChannel, 1, kChannelCount, ""),
        textOption("jack-name", "NAME", "name of the engine's JACK client (default veldrun-sampler)",
                   o.jackName),
        flagOption("no-autoconnect", "leave the JACK outputs unconnected (default: to system playback)",
                   o.noAutoconnect),
        textOption("live-voice", "NAME",
                   "voice the keyboard plays with --midi until a LIVE_CFG arrives\n"
                   "(default: the factory bank's first voice)",
                   o.liveVoice),
        textOption("sf2-dir", "PATH",
                   "a SoundFont folder (its fonts read in sorted path order) or one font\n"
                   "file, read at start-up after the user's SoundFont folders",
                   o.sf2Dir),
        listOption("sf2", "FILE",
                   "a SoundFont file read at start-up after --sf2-dir; repeat it for more,\n"
                   "read in the order given (a preset several fonts hold plays from the last)",
                   o.sf2Files),
        textOption("record", "FILE.wav", "also write everything rendered to a 32-bit float WAV",
                   o.recordPath),
        flagOption("verbose", "diagnostics on standard error", o.verbose),
        flagOption("list-devices", "print the audio host APIs and output devices, then exit",
                   o.listDevices),
        flagOption("list-midi", "print the MIDI sources, then exit", o.listMidi),
    };
}

StartupOptions parseStartupArguments(const std::vector<std::string>& args) {
    StartupOptions options;
    // The table lives until the end of this statement, and options is complete by then, so no
    // reference into it is used after the return.
    const ParsedCommandLine parsed = parseCommandLine(startupOptionTable(options), args, false);
    // Help and version become flags, and nothing is printed or ended here: acting on them is left
    // to the caller. The error text is copied whatever the outcome.
    options.help = parsed.outcome == ParsedCommandLine::Outcome::Help;
    options.version = parsed.outcome == ParsedCommandLine::Outcome::Version;
    options.error = parsed.error;
    return options;
}

// The order matters, as probeFactoryBankDir takes the first folder that exists: the three relative
// to the working directory, then the installed bank, then the built-in one when it is defined.
std::vector<std::string> factoryBankCandidates() {
    std::vector<std::string> candidates = {"FactoryBank", "../Resources/FactoryBank",
                                           "../../FactoryBank"};
    // The installed program finds its bank from its own location, wherever the prefix is.
    char exe[PATH_MAX];
    // readlink writes no terminating null, so the string is made from the returned length. When it
    // fails the length is -1 and the installed bank is left out of the list.
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (length > 0) {
        std::string folder(exe, std::size_t(length));
        // Keeps the path up to and including the last slash: /usr/bin/veldrun-sampler becomes
        // /usr/bin/, and the candidate /usr/bin/../share/veldrun/FactoryBank.
        folder.erase(folder.rfind('/') + 1);
        candidates.push_back(folder + "../share/veldrun/FactoryBank");
    }
#ifdef VELDRUN_BUILTIN_BANK_DIR
    candidates.emplace_back(VELDRUN_BUILTIN_BANK_DIR);
#endif
    return candidates;
}

std::string factoryBankProblem(const std::string& dir) {
    // An empty name means that no folder was given, which is not a problem to report; an empty
    // result stands for no problem.
    if (dir.empty()) return {};
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0)
        return "cannot use the factory bank " + dir + ": " + std::strerror(errno);
    // stat follows links, so a link to a folder passes and a link to a plain file does not.
    if (!S_ISDIR(st.st_mode)) return "cannot use the factory bank " + dir + ": not a folder";
    return {};
}

std::string probeFactoryBankDir(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        struct stat st {};
        // A candidate that is missing, cannot be looked up or is not a folder is passed over
        // without a report. If none fits, the result is empty.
        if (stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return candidate;
    }
    return {};
}

std::vector<std::string> userSoundFontFolders(const char* home, const char* userProfile,
                                              const std::string& documentsDir,
                                              const std::string& dataHome) {
    std::vector<std::string> folders;
    // userProfile counts when home is null, and neither matters when documentsDir is given. With
    // home /home/u and no documentsDir, documents becomes /home/u/Documents.
    const char* root = home != nullptr ? home : userProfile;
    const std::string documents =
        !documentsDir.empty() ? documentsDir : root != nullptr ? std::string(root) + "/Documents" : "";
    // Without a documents folder both entries are left out, as they would otherwise start at the
    // file system root. The data folder below is added independently of them.
    if (!documents.empty()) {
        folders.push_back(documents + "/Halvane/Bank Sounds");
        folders.push_back(documents + "/Halvane/SoundFonts");
    }
    if (!dataHome.empty()) folders.push_back(dataHome + "/veldrun/soundfonts");
    return folders;
}

std::string samplerConfigPath(const char* xdgConfigHome, const char* home) {
    const std::string base = xdgBaseDir(xdgConfigHome, home, "/.config");
    // An empty base gives an empty path, not /veldrun/sampler.conf at the root. A base of
    // /home/u/.config gives /home/u/.config/veldrun/sampler.conf.
    return base.empty() ? "" : base + "/veldrun/sampler.conf";
}

}  // namespace veldrun
