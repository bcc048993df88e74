#include "engine/StartupOptions.h"

#include <sys/stat.h>

#include "render/Capacities.h"

StartupOptions parseStartupArguments(const std::vector<std::string>& args) {
    StartupOptions options;
    options.socketPath = veldrun::kDefaultSocketPath;
    const std::size_t count = args.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < count;
        if (arg == "--factory-bank" && hasValue) {
            options.factoryBankDir = args[++i];
        } else if (arg == "--socket" && hasValue) {
            options.socketPath = args[++i];
        } else if (arg == "--audio" && hasValue) {
            // Only "null" means anything; another value keeps the device search.
            options.nullAudio = args[++i] == "null";
        } else if (arg == "--record" && hasValue) {
            options.recordPath = args[++i];
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        }
    }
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
