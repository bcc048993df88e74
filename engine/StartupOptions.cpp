#include "engine/StartupOptions.h"

#include <sys/stat.h>

#include "render/Capacities.h"

std::string audioChoiceList() {
    std::string list;
    for (const AudioChoice& choice : kAudioChoices) list += (list.empty() ? "" : ", ") + std::string(choice.name);
    return list;
}

namespace {

bool isAudioChoice(const std::string& value) {
    for (const AudioChoice& choice : kAudioChoices)
        if (value == choice.name) return true;
    return false;
}

// The member an option with a value writes, or nullptr when name takes no value.
std::string* valueTarget(StartupOptions& options, const std::string& name, std::string& audio) {
    if (name == "--factory-bank") return &options.factoryBankDir;
    if (name == "--socket") return &options.socketPath;
    if (name == "--record") return &options.recordPath;
    if (name == "--audio") return &audio;
    return nullptr;
}

}  // namespace

StartupOptions parseStartupArguments(const std::vector<std::string>& args) {
    StartupOptions options;
    options.socketPath = veldrun::kDefaultSocketPath;
    std::string audio;
    const std::size_t count = args.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& arg = args[i];
        const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        if (std::string* target = valueTarget(options, name, audio)) {
            if (equals != std::string::npos) {
                *target = arg.substr(equals + 1);
            } else if (i + 1 < count) {
                *target = args[++i];
            } else {
                options.warnings.push_back("option " + arg + " needs a value (ignored)");
            }
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else {
            options.warnings.push_back("unknown option " + arg + " (ignored)");
        }
    }
    if (!audio.empty() && !isAudioChoice(audio))
        options.error = "unknown --audio value \"" + audio + "\" (choices: " + audioChoiceList() + ")";
    options.nullAudio = audio == "null";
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
