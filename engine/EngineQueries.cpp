// Snapshots for the query words: brief holds of the engine mutex, bounded by named caps.
#include <algorithm>
#include <iterator>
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
    for (auto it = soundFonts.presetListing.begin();
         it != soundFonts.presetListing.end() && snapshot.presets.size() < veldrun::kMaxListedPresets; ++it)
        snapshot.presets.push_back(it->second);
    const std::size_t fonts = std::min(soundFonts.banks.size(), veldrun::kMaxListedFonts);
    snapshot.fonts.assign(soundFonts.banks.begin(), soundFonts.banks.begin() + std::ptrdiff_t(fonts));
    return snapshot;
}

// Connection thread. The counters are read under the mutex in one hold; the sample cache is
// summed in chunks of kCacheWalkChunk entries, each in a hold of its own, so the audio
// thread never waits on a walk that grows with the cache.
EngineStatusSnapshot SamplerEngine::statusSnapshot() {
    EngineStatusSnapshot s;
    s.sampleRate = sampleRate.load();
    s.periodFrames = output.periodFrames;
    s.audioOutput = output.description;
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
        auto it = first ? samples.cache.begin() : samples.cache.upper_bound(resumeAfter);
        for (std::size_t n = 0; n < veldrun::kCacheWalkChunk && it != samples.cache.end(); ++n, ++it) {
            ++s.samplesCached;
            if (it->second)
                s.sampleBytes += (it->second->left.size() + it->second->right.size()) * sizeof(float);
        }
        if (it == samples.cache.end()) break;
        resumeAfter = std::prev(it)->first;
    }
    return s;
}

}  // namespace veldrun
