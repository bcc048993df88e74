// Voice library operations of the engine: thin adapters over library/.
#include <algorithm>
#include <iterator>

#include "engine/FileNeeds.h"
#include "engine/SamplerEngine.h"
#include "engine/VoiceLibrary.h"
#include "library/LibraryFiles.h"
#include "library/ManifestIndex.h"
#include "library/ManifestLoad.h"
#include "base/Text.h"
#include "library/VoiceLookup.h"
#include "library/VoiceResolution.h"

namespace veldrun {

namespace {

// A SoundFont reference whose preset is not there: its name part picks a manifest voice.
void reportMissingSf2Preset(const SamplerEngine& engine, const VoiceName& name) {
    if (!engine.diagnosticSink) return;
    const Sf2VoiceReference& sf2 = name.sf2;
    if (sf2.isReference && findSf2PresetZones(sf2, engine.soundFonts.presetZones) == nullptr)
        engine.reportDiagnostic("no SoundFont preset " + std::to_string(sf2.bank) + ":" +
                                std::to_string(sf2.preset) + " for voice \"" + name.text +
                                "\"; its name part picks a voice of the manifest folder instead");
}

// The fallback a lookup may use instead of searching under the mutex: one searched over
// the index that is still current.
const ManifestChoice* validFallback(const VoiceLibrary& library, const ManifestFallback* f) {
    return f && f->searched && f->generation == library.generation ? &f->choice : nullptr;
}

}  // namespace

// Any thread. The folder is listed and the bank index read without the mutex; the mutex is
// taken only to swap the new index in, so a command that follows sees the new folder.
void SamplerEngine::setJsonDir(const std::string& folder) {
    ManifestIndexMaps maps;
    std::string indexProblem;
    readManifestIndex(folder, maps, indexProblem);
    if (!indexProblem.empty()) reportProblem(indexProblem);
    if (const std::string problem = manifestFolderProblem(folder, maps.manifestPathByKey.size());
        !problem.empty())
        reportProblem(problem);
    // What the change lets go of is freed after the lock is released (declared before it):
    // freeing many decoded samples takes long enough to delay an audio block.
    std::map<std::string, std::vector<SampleZone>> oldZones;
    std::vector<decltype(samples.cache)::node_type> oldSamples;
    std::lock_guard<EngineMutex> lock(engineMutex);
    library.jsonDir = folder;
    library.swapIndex(maps);  // the old index is freed with maps, after the lock
    oldZones.swap(library.voiceZoneCache);
    // File samples belong to the old folder; SoundFont samples stay. Playing voices keep
    // their own references. Reads started before this point publish nothing (generation).
    for (auto it = samples.cache.begin(); it != samples.cache.end();) {
        const auto next = std::next(it);
        if (isFileSampleKey(it->first)) oldSamples.push_back(samples.cache.extract(it));
        it = next;
    }
    ++library.generation;
}

// Control side: tells (when diagnostics are on) that the manifest folder gives no voices.
void SamplerEngine::reportManifestFolderProblem() {
    if (!diagnosticSink) return;
    std::string folder;
    std::size_t manifests = 0;
    {
        std::lock_guard<EngineMutex> lock(engineMutex);
        folder = library.jsonDir;
        manifests = library.manifestPathByKey.size();
    }
    if (const std::string problem = manifestFolderProblem(folder, manifests); !problem.empty())
        reportDiagnostic(problem);
}

// Under the mutex: from the maps and caches alone. A manifest that is not cached is missing
// here: the commands read it beforehand without the lock (fetchFilesReleasingLock), and one
// whose read failed there is not tried again under the lock.
const std::vector<SampleZone>* SamplerEngine::findVoiceZonesUnlocked(
    const VoiceName& name, bool drum, const ManifestFallback* fallback) const {
    reportMissingSf2Preset(*this, name);
    return lookUpVoiceZones(name, drum, soundFonts.presetZones, library.voiceZoneCache,
                            library.manifestPathByKey, library.technicalTransposeByManifest,
                            validFallback(library, fallback))
        .zones;
}

// Command thread. Names that the maps answer at once (a preset, a cached list, a manifest
// key of its own) need no search; the rest search a reference to the index, which a folder
// change replaces whole rather than changing, with the mutex released.
ManifestFallback SamplerEngine::searchManifestFallbackReleasingLock(
    std::unique_lock<EngineMutex>& lock, const VoiceName& name, bool drum) {
    ManifestFallback fallback;
    if (name.overCap || findSf2PresetZones(name.sf2, soundFonts.presetZones)) return fallback;
    const std::string& key = name.manifestKey;
    if (library.voiceZoneCache.count(key) || library.manifestPathByKey.count(key)) return fallback;
    std::shared_ptr<const std::map<std::string, std::string>> index = library.manifestKeys;
    fallback.generation = library.generation;
    lock.unlock();
    fallback.choice = chooseManifest(key, drum, *index);
    fallback.searched = true;
    index.reset();  // may be the last reference to a replaced index: freed unlocked
    lock.lock();
    return fallback;
}

// Under the mutex (command thread); reads nothing: a manifest the command's fetch did not
// bring into the cache is missing.
int SamplerEngine::planVoiceNoteUnlocked(const VoiceNoteRequest& request, const VoiceName& name,
                                         VoiceNotePlan& plan, const ManifestFallback* fallback) {
    if (name.overCap) {
        reportProblem(voiceNameCapProblem(name));
        return 0;
    }
    const std::string& voiceName = request.voiceName;
    const auto unresolved = [&](const std::string& why) {
        reportProblem("voice \"" + voiceName + "\" not resolved: " + why);
        return 0;
    };
    const std::vector<SampleZone>* zones = findVoiceZonesUnlocked(name, request.drum, fallback);
    if (!zones) return unresolved("no manifest or SoundFont preset found");
    if (zones->empty()) return unresolved("it has no zone with a sample");
    VoiceNoteRequest resolved = request;
    resolved.drumOffset =
        drumOffsetFor(name, request.drum, request.drumOffset, library.drumNoteOffsetByKey);
    if (planVoiceNote(*zones, resolved, plan) == 0)
        return unresolved("no zone covers note " + std::to_string(request.note));
    return plan.count;
}

// Under the mutex (command thread); reads nothing: a sample the command's fetch did not bring
// into the cache is missing, and its zone is left out while the others still sound.
int SamplerEngine::voicesFromPlanUnlocked(const VoiceNotePlan& plan, NoteVoices& voices) {
    NoteVoices resolved;
    const std::string* missing = nullptr;
    for (int i = 0; i < plan.count; ++i) {
        const SampleZone& zone = plan.zones[static_cast<std::size_t>(i)];
        SampleRef sample = cachedSampleUnlocked(zone.sample);
        if (!sample) {
            missing = &zone.sample;
            continue;
        }
        VoiceToStart& voice = resolved.voices[static_cast<std::size_t>(resolved.count)];
        voice.sample = std::move(sample);
        voice.start = voiceStartFromZone(zone, plan.request);
        voice.start.zoneOfNote = resolved.count++;
    }
    if (resolved.count == 0 && missing) {
        reportProblem("voice \"" + plan.request.voiceName + "\" not resolved: sample \"" +
                         *missing + "\" could not be loaded");
        return 0;
    }
    voices = std::move(resolved);
    return voices.count;
}

}  // namespace veldrun
