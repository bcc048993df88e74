#pragma once
// The engine process's command line and the folders it looks in at start-up.
#include <array>
#include <string>
#include <vector>

#include "base/CommandLine.h"
#include "base/ProgramHelp.h"
#include "engine/ControlSocketLimits.h"

namespace veldrun {

// Where the audio goes: PortAudio's host APIs in their own order, one of them, or nothing.
enum class AudioApiChoice { Default, Alsa, Jack, Null };

// The values --audio takes, in one place and in AudioApiChoice order: the parser, the
// refusal and --help read this list.
struct AudioChoice {
    const char* name;
    const char* description;
};
inline constexpr std::array<AudioChoice, 4> kAudioChoices = {{
    {"default", "search the audio devices (what happens without --audio)"},
    {"alsa", "PortAudio's ALSA devices only"},
    {"jack", "a JACK server, as one client (see --jack-name)"},
    {"null", "no audio device: render in real time into nothing"},
}};

// "default, alsa, jack, null": the choices as one line of text.
std::string audioChoiceList();

// Where MIDI input comes from: the ALSA sequencer when it exists, else JACK; or one of them.
enum class MidiApiChoice { Default, Alsa, Jack };
// The values --midi-api takes, in MidiApiChoice order after Default (leaving it out).
inline constexpr std::array<const char*, 2> kMidiApiChoices = {"alsa", "jack"};

// What live MIDI input plays: the arranger keyboard (its main and layer parts), or sixteen
// General MIDI channels on strips 1..16.
enum class MidiMode { Keyboard, Gm };
inline constexpr std::array<const char*, 2> kMidiModeChoices = {"keyboard", "gm"};

// The period and rate a device may be asked for (frames, Hz).
constexpr int kMinPeriodFrames = 32;
constexpr int kMaxPeriodFrames = 1024;
constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 192000;

struct StartupOptions {
    std::string factoryBankDir;  // empty: probe the candidate folders
    std::string socketPath = kDefaultSocketPath;  // control socket path
    AudioApiChoice audio = AudioApiChoice::Default;
    std::string device;          // --device: an output device's name or index; empty: default
    int rate = 0;                // --rate (Hz); 0: 44 100, else the device's default rate
    int periodFrames = 128;      // --period: frames per audio callback
    bool midi = false;           // --midi: open a MIDI input port
    std::string midiPort;        // its source: a number or part of a name; empty: none
    MidiApiChoice midiApi = MidiApiChoice::Default;
    MidiMode midiMode = MidiMode::Keyboard;  // --midi-mode
    int midiChannel = 0;         // --midi-channel 1..16: the keyboard listens to it alone; 0: all
    std::string liveVoice;       // --live-voice; empty: the factory bank's first voice
    std::string sf2Dir;          // --sf2-dir: a SoundFont folder or font file read at start-up
    std::vector<std::string> sf2Files;  // --sf2: fonts read after it, in the order given
    std::string jackName = "veldrun-sampler";  // --jack-name: our JACK client's name
    bool noAutoconnect = false;  // --no-autoconnect: leave the JACK outputs unconnected
    std::string recordPath;      // --record: WAV copy of the output; empty for none
    bool verbose = false;        // diagnostics on stderr
    bool help = false;
    bool version = false;
    bool listDevices = false;
    bool listMidi = false;
    std::string error;           // not empty: start-up stops with exit status 2
};

// The engine process's help text, for --help and its man page.
const ProgramHelp& samplerProgramHelp();

// The engine's options, one row each, writing into options (which must outlive the table).
// A later use of an option replaces an earlier one. --midi takes its PORT after "=" or as
// the next argument when that does not start with '-'.
std::vector<OptionSpec> startupOptionTable(StartupOptions& options);

// Start-up thread: the options of args (after the program name) read through the table; the
// first unknown option, missing value or refused value stops the walk with error set.
StartupOptions parseStartupArguments(const std::vector<std::string>& args);

// The relative folders probed for the factory bank, in order, then the bank installed beside
// the program (PREFIX/share/veldrun/FactoryBank for PREFIX/bin/veldrun-sampler), then the
// build-time folder.
std::vector<std::string> factoryBankCandidates();

// Why a factory bank folder the user named cannot be used ("cannot use the factory bank
// DIR: No such file or directory"); empty when it can, or when none was named.
std::string factoryBankProblem(const std::string& dir);

// The first candidate whose status can be read and that is a directory; empty when none.
std::string probeFactoryBankDir(const std::vector<std::string>& candidates);

// The SoundFont folders scanned at start-up: "Halvane/Bank Sounds" and "Halvane/SoundFonts"
// under the Documents folder (documentsDir when the desktop names one, else HOME's, else
// USERPROFILE's "Documents"), then dataHome's "veldrun/soundfonts" when dataHome is given.
// The values are passed in so tests need not touch the environment. The first two are left
// out when neither HOME nor USERPROFILE is set and no documentsDir is given.
std::vector<std::string> userSoundFontFolders(const char* home, const char* userProfile,
                                              const std::string& documentsDir = {},
                                              const std::string& dataHome = {});

// Where the settings file is looked for: $XDG_CONFIG_HOME/veldrun/sampler.conf, else
// $HOME/.config/veldrun/sampler.conf; empty when neither is set.
std::string samplerConfigPath(const char* xdgConfigHome, const char* home);

}  // namespace veldrun
