// Snapshots for the query words: brief holds of the engine mutex, bounded by named caps.
#include <mutex>

#include "engine/SamplerEngine.h"

namespace veldrun {

// Connection thread; takes the mutex to copy one pointer.
std::shared_ptr<const ManifestVoiceList> SamplerEngine::manifestVoiceSnapshot() {
    std::lock_guard<EngineMutex> lock(engineMutex);
    return library.manifestVoices;
}

// Connection thread; takes the mutex once. Both lists are sized before locking, so the
// copies under it allocate nothing (presets are fixed-size; fonts are shared references).
SoundFontPresetSnapshot SamplerEngine::soundFontPresetSnapshot() {
    SoundFontPresetSnapshot snapshot;
    snapshot.presets.reserve(veldrun::kMaxListedPresets);
    snapshot.fonts.reserve(veldrun::kMaxListedFonts);
    std::lock_guard<EngineMutex> lock(engineMutex);
    soundFonts.copyListingUnlocked(snapshot);
    return snapshot;
}

// Connection thread. The counters are read under the mutex in one hold; the sample cache is
// summed in chunks of kCacheWalkChunk entries, each in a hold of its own, so the audio
// thread never waits on a walk that grows with the cache.
EngineStatusSnapshot SamplerEngine::statusSnapshot() {
    EngineStatusSnapshot s;
    s.sampleRate = sampleRate.load();
    s.periodFrames = output.periodFrames.load();
    const bool lost = output.lost != nullptr && output.lost->load();
    s.audioOutput = lost ? "lost" : output.description;
    s.meters = audioMeters.takeWindow();
    if (output.deviceLatePeriods != nullptr)
        s.deviceLatePeriods = output.deviceLatePeriods->load();
    s.uptimeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - output.createdAt).count();
    {
        std::lock_guard<EngineMutex> lock(engineMutex);
        s.activeVoices = render.activeVoiceCount();
        s.fonts = soundFonts.banks.size();
        s.manifestVoices = library.manifestVoices ? library.manifestVoices->size() : 0;
        s.patternPlaying = pattern.playing.load();
        s.patternPositionTicks = pattern.transport.playPositionTicks;
        s.patternLengthTicks = pattern.transport.playingLengthTicks;
    }
    std::string resumeAfter;
    for (bool first = true;; first = false) {
        std::lock_guard<EngineMutex> lock(engineMutex);
        if (!samples.walkChunkUnlocked(first, resumeAfter, s.samplesCached, s.sampleBytes)) break;
    }
    return s;
}

}  // namespace veldrun
