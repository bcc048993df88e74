// Reading what a command needs from files before it runs, without holding the engine mutex.
#include <algorithm>
#include <set>

#include "banks/SampleLoad.h"
#include "engine/FetchTestSeam.h"
#include "engine/FileNeeds.h"
#include "engine/SamplerEngine.h"
#include "library/ManifestLoad.h"

namespace veldrun {

namespace {

std::function<void()> afterUnlockedReadHook;  // see FetchTestSeam.h

// Read-and-publish rounds per call. The first reads what is missing; more run only when
// another thread changes the library in between. Whatever is still missing after them is
// missing for the command: nothing is read under the mutex.
constexpr int kMaxFetchRounds = 4;

struct FetchRound {
    std::vector<ManifestLoad> manifests;
    std::vector<SamplePlan> samples;
    std::vector<SampleRef> decoded;  // one per entry of samples, filled by the read

    bool empty() const { return manifests.empty() && samples.empty(); }
};

// Reads that failed during this command, reported once with their reason: not tried again.
struct FailedReads {
    std::set<std::string> manifestPaths;
    std::set<std::string> sampleKeys;
};

}  // namespace

void setAfterUnlockedReadHook(std::function<void()> hook) {
    afterUnlockedReadHook = std::move(hook);
}

void runAfterUnlockedReadHook() {
    if (afterUnlockedReadHook) afterUnlockedReadHook();
}

// Command thread; lock holds the mutex on entry and on return.
void SamplerEngine::fetchFilesReleasingLock(std::unique_lock<EngineMutex>& lock,
                                                    const FileNeeds& needs) {
    FailedReads failed;
    // Rounds whose reads were not all published (another thread published the same, or the
    // folder changed): freed with the mutex released before returning.
    std::vector<FetchRound> spent;
    const auto freeSpent = [&] {
        if (spent.empty()) return;
        lock.unlock();
        spent.clear();
        lock.lock();
    };
    for (int round = 0; round < kMaxFetchRounds; ++round) {
        // Under the mutex: what the command would miss, from the maps and caches alone.
        FetchRound work;
        const auto wantSample = [&](const std::string& sampleText) {
            if (sampleText.size() > veldrun::kMaxSampleTextBytes) return;
            SamplePlan plan =
                planSampleLoad(sampleText, library.jsonDir, soundFonts.banks, samples.cache);
            const bool readable = plan.kind == SamplePlan::Kind::FlacFile ||
                                  plan.kind == SamplePlan::Kind::Sf2Sample;
            if (!readable || failed.sampleKeys.count(plan.key)) return;
            if (std::any_of(work.samples.begin(), work.samples.end(),
                            [&](const SamplePlan& p) { return p.key == plan.key; }))
                return;
            work.samples.push_back(std::move(plan));
        };
        for (const VoiceManifestNeed& n : needs.voices) {
            VoiceZonesLookup lookup =
                lookUpVoiceZones(*n.name, n.drum, soundFonts.presetZones,
                                 library.voiceZoneCache, library.manifestPathByKey,
                                 library.technicalTransposeByManifest,
                                 n.fallback.searched && n.fallback.generation == library.generation
                                     ? &n.fallback.choice
                                     : nullptr);
            if (!lookup.needsManifest) continue;
            const bool queued =
                std::any_of(work.manifests.begin(), work.manifests.end(),
                            [&](const ManifestLoad& m) { return m.key == lookup.load.key; });
            if (!queued && !failed.manifestPaths.count(lookup.load.choice.path))
                work.manifests.push_back(std::move(lookup.load));
        }
        for (const std::string& sampleText : needs.samples) wantSample(sampleText);
        if (work.empty()) break;

        // Without the mutex: the file work.
        const uint64_t generation = library.generation;
        lock.unlock();
        for (ManifestLoad& m : work.manifests) readManifestLoad(m);
        std::vector<std::string> failures(work.samples.size());
        for (size_t i = 0; i < work.samples.size(); ++i) {
            std::string damage;
            work.decoded.push_back(readPlannedSample(work.samples[i], &failures[i], &damage));
            if (!damage.empty()) reportDiagnostic("sample decoded with damage: " + damage);
        }
        runAfterUnlockedReadHook();
        lock.lock();

        // Under the mutex: publish. After a folder change, what was read from the old folder
        // is dropped (SoundFont samples stay valid: banks are never removed or renumbered).
        const bool sameFolder = generation == library.generation;
        for (ManifestLoad& m : work.manifests) {
            if (!m.read) {
                failed.manifestPaths.insert(m.choice.path);
                reportProblem("manifest " + m.choice.path + " could not be read: " + m.reason);
            } else if (sameFolder && !library.voiceZoneCache.count(m.key)) {
                if (const std::string fallback = manifestFallbackMessage(m); !fallback.empty())
                    reportDiagnostic(fallback);
                publishManifestLoad(std::move(m), library.voiceZoneCache,
                                    [this](const std::string& line) { reportDiagnostic(line); });
            }
        }
        for (size_t i = 0; i < work.samples.size(); ++i) {
            const SamplePlan& plan = work.samples[i];
            if (!work.decoded[i]) {
                failed.sampleKeys.insert(plan.key);
                reportProblem("sample not loaded: " + failures[i]);
            } else if ((sameFolder || plan.kind == SamplePlan::Kind::Sf2Sample) &&
                       !samples.cache.count(plan.key)) {
                publishSample(samples.cache, plan.key, std::move(work.decoded[i]));
            }
        }
        const bool leftOver =
            std::any_of(work.decoded.begin(), work.decoded.end(),
                        [](const SampleRef& d) { return d != nullptr; }) ||
            std::any_of(work.manifests.begin(), work.manifests.end(),
                        [](const ManifestLoad& m) { return !m.zones.empty(); });
        if (leftOver) spent.push_back(std::move(work));
    }
    freeSpent();
}

}  // namespace veldrun
