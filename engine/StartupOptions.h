#pragma once
// The engine process's command line and the folders it looks in at start-up.
#include <string>
#include <vector>

struct StartupOptions {
    std::string factoryBankDir;  // empty: probe the candidate folders
    std::string socketPath;      // control socket path
    bool nullAudio = false;      // --audio null: skip the device search
    std::string recordPath;      // --record: WAV copy of the output; empty for none
    bool verbose = false;        // diagnostics on stderr
    bool help = false;
    bool version = false;
};

// Start-up thread: walks the arguments after the program name. "--factory-bank" is matched
// byte for byte and needs a following argument (a later one replaces an earlier one, a
// trailing one is skipped); the other options are ours; anything else is ignored.
StartupOptions parseStartupArguments(const std::vector<std::string>& args);

// The relative folders probed for the factory bank, in order, then the build-time folder.
std::vector<std::string> factoryBankCandidates();

// The first candidate whose status can be read and that is a directory; empty when none.
std::string probeFactoryBankDir(const std::vector<std::string>& candidates);

// The SoundFont folders scanned at start-up, from HOME (else USERPROFILE); the values are
// passed in so tests need not touch the environment. Empty when neither is set.
std::vector<std::string> userSoundFontFolders(const char* home, const char* userProfile);
