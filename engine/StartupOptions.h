#pragma once
// The engine process's command line and the folders it looks in at start-up.
#include <array>
#include <string>
#include <vector>

// The values --audio takes, in one place: the parser, the refusal and --help read this list.
struct AudioChoice {
    const char* name;
    const char* description;
};
inline constexpr std::array<AudioChoice, 2> kAudioChoices = {{
    {"default", "search the audio devices (what happens without --audio)"},
    {"null", "no audio device: render in real time into nothing"},
}};

// "default, null": the choices as one line of text.
std::string audioChoiceList();

struct StartupOptions {
    std::string factoryBankDir;  // empty: probe the candidate folders
    std::string socketPath;      // control socket path
    bool nullAudio = false;      // --audio null: skip the device search
    std::string recordPath;      // --record: WAV copy of the output; empty for none
    bool verbose = false;        // diagnostics on stderr
    bool help = false;
    bool version = false;
    std::vector<std::string> warnings;  // one line each (unknown options); start-up goes on
    std::string error;                  // not empty: start-up stops with exit status 2
};

// Start-up thread: walks the arguments after the program name. Options are matched byte
// for byte; those with a value take it after "=" or as the next argument, whatever it looks
// like (a later one replaces an earlier one; one without a value is skipped with a warning).
// Anything else is skipped with a warning; an --audio value not in kAudioChoices is an error.
StartupOptions parseStartupArguments(const std::vector<std::string>& args);

// The relative folders probed for the factory bank, in order, then the build-time folder.
std::vector<std::string> factoryBankCandidates();

// The first candidate whose status can be read and that is a directory; empty when none.
std::string probeFactoryBankDir(const std::vector<std::string>& candidates);

// The SoundFont folders scanned at start-up, from HOME (else USERPROFILE); the values are
// passed in so tests need not touch the environment. Empty when neither is set.
std::vector<std::string> userSoundFontFolders(const char* home, const char* userProfile);
