#include "engine/StartupOptions.h"

#include <sys/stat.h>

#include "base/Limits.h"
#include "engine/ControlSocketLimits.h"

namespace veldrun {

std::string audioChoiceList() {
    std::string list;
    for (const AudioChoice& choice : kAudioChoices) list += (list.empty() ? "" : ", ") + std::string(choice.name);
    return list;
}

namespace {

// The values options with a value write, before they are checked.
struct RawValues {
    std::string audio;
    std::string rate;
    std::string period;
    std::string midiApi;
    std::string midiMode;
    std::string midiChannel;
};

// The member an option with a value writes, or nullptr when name takes no value.
std::string* valueTarget(StartupOptions& options, const std::string& name, RawValues& raw) {
    if (name == "--factory-bank") return &options.factoryBankDir;
    if (name == "--socket") return &options.socketPath;
    if (name == "--record") return &options.recordPath;
    if (name == "--audio") return &raw.audio;
    if (name == "--device") return &options.device;
    if (name == "--rate") return &raw.rate;
    if (name == "--period") return &raw.period;
    if (name == "--midi-api") return &raw.midiApi;
    if (name == "--midi-mode") return &raw.midiMode;
    if (name == "--midi-channel") return &raw.midiChannel;
    if (name == "--live-voice") return &options.liveVoice;
    return nullptr;
}

// A whole decimal number from lo to hi; false for anything else.
bool parseIntIn(const std::string& text, int lo, int hi, int& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return value >= lo && value <= hi;
}

// Checks the values that have choices or a range; the first refusal is the one reported.
void checkValues(const RawValues& raw, StartupOptions& options) {
    const auto refuse = [&options](const std::string& line) {
        if (options.error.empty()) options.error = line;
    };
    if (!raw.audio.empty()) {
        std::size_t i = 0;
        while (i < kAudioChoices.size() && raw.audio != kAudioChoices[i].name) ++i;
        if (i < kAudioChoices.size())
            options.audio = AudioApiChoice(i);
        else
            refuse("unknown --audio value \"" + raw.audio + "\" (choices: " + audioChoiceList() + ")");
    }
    if (!raw.midiApi.empty()) {
        std::size_t i = 0;
        while (i < kMidiApiChoices.size() && raw.midiApi != kMidiApiChoices[i]) ++i;
        if (i < kMidiApiChoices.size())
            options.midiApi = MidiApiChoice(i + 1);
        else
            refuse("unknown --midi-api value \"" + raw.midiApi + "\" (choices: alsa, jack)");
    }
    if (!raw.midiMode.empty()) {
        std::size_t i = 0;
        while (i < kMidiModeChoices.size() && raw.midiMode != kMidiModeChoices[i]) ++i;
        if (i < kMidiModeChoices.size())
            options.midiMode = MidiMode(i);
        else
            refuse("unknown --midi-mode value \"" + raw.midiMode + "\" (choices: keyboard, gm)");
    }
    if (!raw.midiChannel.empty() &&
        !parseIntIn(raw.midiChannel, 1, kChannelCount, options.midiChannel))
        refuse("--midi-channel must be a MIDI channel from 1 to 16, not \"" + raw.midiChannel + "\"");
    if (!raw.rate.empty() && !parseIntIn(raw.rate, kMinSampleRate, kMaxSampleRate, options.rate))
        refuse("--rate must be a whole number of Hz from " + std::to_string(kMinSampleRate) +
               " to " + std::to_string(kMaxSampleRate) + ", not \"" + raw.rate + "\"");
    if (!raw.period.empty() &&
        !parseIntIn(raw.period, kMinPeriodFrames, kMaxPeriodFrames, options.periodFrames))
        refuse("--period must be a whole number of frames from " + std::to_string(kMinPeriodFrames) +
               " to " + std::to_string(kMaxPeriodFrames) + ", not \"" + raw.period + "\"");
}

}  // namespace

StartupOptions parseStartupArguments(const std::vector<std::string>& args) {
    StartupOptions options;
    options.socketPath = veldrun::kDefaultSocketPath;
    RawValues raw;
    const std::size_t count = args.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& arg = args[i];
        const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        if (std::string* target = valueTarget(options, name, raw)) {
            if (equals != std::string::npos) {
                *target = arg.substr(equals + 1);
            } else if (i + 1 < count) {
                *target = args[++i];
            } else {
                options.warnings.push_back("option " + arg + " needs a value (ignored)");
            }
        } else if (name == "--midi") {
            options.midi = true;
            if (equals != std::string::npos)
                options.midiPort = arg.substr(equals + 1);
            else if (i + 1 < count && args[i + 1].rfind("--", 0) != 0)
                options.midiPort = args[++i];
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--list-devices") {
            options.listDevices = true;
        } else if (arg == "--list-midi") {
            options.listMidi = true;
        } else {
            options.warnings.push_back("unknown option " + arg + " (ignored)");
        }
    }
    checkValues(raw, options);
    return options;
}

std::vector<std::string> factoryBankCandidates() {
    std::vector<std::string> candidates = {"FactoryBank", "../Resources/FactoryBank",
                                           "../../FactoryBank"};
#ifdef VELDRUN_BUILTIN_BANK_DIR
    candidates.emplace_back(VELDRUN_BUILTIN_BANK_DIR);
#endif
    return candidates;
}

std::string probeFactoryBankDir(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return candidate;
    }
    return {};
}

std::vector<std::string> userSoundFontFolders(const char* home, const char* userProfile) {
    const char* root = home != nullptr ? home : userProfile;
    if (root == nullptr) return {};
    const std::string base = std::string(root) + "/Documents/Halvane";
    return {base + "/Bank Sounds", base + "/SoundFonts"};
}

}  // namespace veldrun
