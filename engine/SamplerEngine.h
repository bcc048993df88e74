#pragma once
// The one engine object: the whole state of the sound engine for the life of the process,
// held as named parts (each in a file of its own, with the code that works on it alone) and
// the operations that span several of them.
//
// Threads: the audio thread calls renderAudioBlock; connection threads call
// dispatchCommandLine; start-up calls the constructor and the start-up scan. engineMutex
// guards every non-atomic member of the parts but the pattern lists being built, which only
// command threads touch, under the pattern's buildMutex (taken before engineMutex when a
// thread holds both). Each member below names its threads and lock. Operations ending in
// "Unlocked" expect the caller to hold engineMutex; the others take it where they need it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/DecodedSampleBuffer.h"
#include "base/Limits.h"
#include "base/SampleZone.h"
#include "base/VoiceStart.h"
#include "engine/AudioMeters.h"
#include "engine/AudioOutputInfo.h"
#include "engine/EngineMutex.h"
#include "engine/EngineSnapshots.h"
#include "engine/LiveKeyboardState.h"
#include "engine/MasterControls.h"
#include "engine/PatternSequencer.h"
#include "engine/RenderState.h"
#include "engine/SampleCache.h"
#include "engine/SoundFontBanks.h"
#include "engine/VoiceLibrary.h"
#include "engine/VoicePreloader.h"
#include "library/ManifestVoiceListing.h"
#include "library/VoiceName.h"
#include "library/VoiceResolution.h"

namespace veldrun {

struct FileNeeds;
struct ManifestFallback;

class SamplerEngine {
public:
    // Start-up thread, before audio runs. A non-empty folder is indexed at once (takes the mutex).
    explicit SamplerEngine(const std::string& factoryBankDir);
    SamplerEngine(const SamplerEngine&) = delete;
    SamplerEngine& operator=(const SamplerEngine&) = delete;

    // Audio thread: renders min(frames, 1024) interleaved stereo frames; takes the mutex.
    void renderAudioBlock(float* out, int frames);

    // Any thread: sets the manifest folder and rebuilds the index; takes the mutex.
    void setJsonDir(const std::string& folder);
    // Control side, without the mutex: reports, when a diagnostic sink is set, a manifest
    // folder that is missing or holds no manifests (start-up uses it after setting the sink).
    void reportManifestFolderProblem();
    // Under the mutex: the cached zone list of a voice, or nullptr; reads nothing. Valid
    // until the mutex is released. fallback: the name's fallback manifest, searched
    // beforehand (may be null; a stale one is searched again).
    const std::vector<SampleZone>* findVoiceZonesUnlocked(
        const VoiceName& name, bool drum, const ManifestFallback* fallback = nullptr) const;
    // Command thread, holding the mutex through lock: when the name has no SoundFont preset,
    // cached list or manifest of its own, searches the manifest it falls back to with the
    // mutex released (the search grows with the index). Returns with the mutex held.
    ManifestFallback searchManifestFallbackReleasingLock(std::unique_lock<EngineMutex>& lock,
                                                         const VoiceName& name, bool drum);
    // Under the mutex: the zones one note of a voice sounds, chosen once from the caches
    // (fetch the voice's manifest first), and reports why a note resolves to nothing. Returns
    // the plan's zone count; reads nothing.
    // name: request.voiceName read (readVoiceName); one over the cap is reported and
    // resolves to nothing. fallback: the name's fallback manifest, searched beforehand (may
    // be null).
    int planVoiceNoteUnlocked(const VoiceNoteRequest& request, const VoiceName& name,
                              VoiceNotePlan& plan, const ManifestFallback* fallback = nullptr);
    // Under the mutex: the voices of a plan, with the cached samples of its zones (fetch them
    // first); a zone whose sample is not cached is left out. Returns how many; reads nothing.
    // 0 leaves voices untouched.
    int voicesFromPlanUnlocked(const VoiceNotePlan& plan, NoteVoices& voices);
    // Any thread, without the mutex held: finds ".sf2" and ".sf3" files to depth 3 below
    // folder and reads them in sorted path order (a preset that several fonts hold plays from
    // the font read last), walking and parsing without the mutex; takes it briefly per file
    // to skip known paths and to append an accepted bank with its presets. Fonts that are
    // not taken are reported, and the scan goes on.
    void scanSf2Folder(const std::string& folder);
    // Any thread, without the mutex held: reads one SoundFont file, or (when path is a folder
    // and folderAllowed) scans it as scanSf2Folder does. Returns "" when it was read (or was
    // read before), else why not, as one line naming the path: missing or unreadable, a
    // folder where a file was asked for, or a file that is not a SoundFont the engine takes
    // (also when it was refused before, by a scan or an earlier naming).
    std::string loadSoundFontPath(const std::string& path, bool folderAllowed);
    // Any thread, without the mutex held: reads the SoundFont file at path and publishes it
    // (see scanSf2Folder). Returns why it was not taken ("" when it was, or was read before
    // and taken); a file refused before gives its reason again, reported only the first time.
    std::string readSoundFontFile(const std::string& path);
    // Command thread, holding the mutex through lock: reads the manifests and samples the
    // needs would miss, releasing the mutex while it reads and publishing under it. Returns
    // with the mutex held; what is still missing (a failed read) stays missing.
    void fetchFilesReleasingLock(std::unique_lock<EngineMutex>& lock, const FileNeeds& needs);
    // Under the mutex: the cached sample for a sample text (fetch first); empty when it is
    // not cached. Reads nothing.
    SampleRef cachedSampleUnlocked(const std::string& sampleText);
    // Under the mutex (command or audio thread): starts one voice; allocates nothing. The
    // sample is moved into the voice when the start is accepted. A voice with zoneOfNote > 0
    // joins the note of the start before it, whose voices it never chokes or fades.
    void startVoiceUnlocked(SampleRef sample, const VoiceStart& start);

    // Control side only (never the audio thread, never under the engine mutex): frees what
    // came back on the return queues. Called after every command, and by the sweeper thread
    // (ReturnSweeper) while the engine runs.
    void freeRetired();

    // Connection threads, for the query words: bounded copies of engine state, each taken
    // under the mutex (briefly: no reading, no work that grows with the library beyond
    // the named caps) and returned for formatting with the mutex released.
    std::shared_ptr<const ManifestVoiceList> manifestVoiceSnapshot();
    SoundFontPresetSnapshot soundFontPresetSnapshot();
    EngineStatusSnapshot statusSnapshot();

    // Control side only (never the audio thread): one diagnostic line for a user who asked
    // for them; does nothing when no sink is set.
    void reportDiagnostic(const std::string& line) const;
    // As reportDiagnostic, for a line the command being carried out could not do as asked:
    // also kept as the reason of its answer (see CommandProblems.h).
    void reportProblem(const std::string& line) const;

    // ---- State, in declaration order -------------------------------------------------
    // Taken by the audio thread for each block and by every thread that reads or changes
    // what it guards (see above).
    EngineMutex engineMutex;
    // Audio thread (renders), command and MIDI threads (start, release, set); engineMutex.
    RenderState render;
    // Output rate in Hz: set by the audio output at start-up, read by any thread.
    std::atomic<double> sampleRate{veldrun::kDefaultSampleRate};
    // Command threads store, the audio thread loads once per block; no lock.
    MasterControls master;
    // Command threads (the SEQ_ words) and the audio thread (its step): the atomics without
    // a lock, the transport under engineMutex, the lists being built under its buildMutex.
    PatternSequencer pattern;
    // Connection and MIDI input threads; engineMutex.
    LiveKeyboardState live;
    // Command threads (index, read, resolve) and connection threads (voice list); engineMutex.
    VoiceLibrary library;
    // Start-up and command threads (scan, resolve), connection threads (listing); engineMutex.
    SoundFontBanks soundFonts;
    // Command threads (decode, publish, free); the audio thread appends to its retired lists;
    // engineMutex.
    SampleCache samples;

    // Kept by the audio thread; read by STATUS (connection threads); atomics, no lock.
    AudioMeters audioMeters;
    // What the audio output opened, for STATUS: set at start-up, then only read.
    AudioOutputInfo output;

    // Where diagnostics go when the user asked for them (--verbose); empty means silent.
    // Set once at start-up, before any other thread runs.
    std::function<void(const std::string&)> diagnosticSink;

    // Loads the live keyboard's voices ahead of their first note (off unless enabled); its
    // own lock and thread. Declared last: its worker stops before any other part goes.
    VoicePreloader preloader{*this};
};

}  // namespace veldrun
