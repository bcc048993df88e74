// Sample cache and SoundFont operations of the engine: thin adapters over banks/.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "banks/SampleLoad.h"
#include "banks/Sf2Parser.h"
#include "banks/Sf2PresetListing.h"
#include "banks/Sf2Presets.h"
#include "banks/Sf2Scan.h"
#include "engine/SamplerEngine.h"
#include "engine/SoundFontBanks.h"

namespace veldrun {

namespace {

using ZoneLists = std::vector<std::vector<SampleZone>>;

// Under the mutex: publishes one parse of the file at path (see SoundFontBanks::publish) and
// reports a font that is not loaded (refusal: why). False when the caller must flatten again.
bool publishSf2Parse(SamplerEngine& engine, const std::string& key,
                     const std::string& path, Sf2ParseResult& parsed,
                     Sf2PresetFlattening& flattening, int flattenedForBank, ZoneLists& replaced,
                     std::string& refusal) {
    const Sf2Publication publication =
        engine.soundFonts.publish(key, parsed, flattening, flattenedForBank, replaced);
    refusal = publication.refusal;
    if (!publication.refusal.empty())
        engine.reportProblem("SoundFont not loaded (" + publication.refusal + "): " + path);
    return publication.done;
}

}  // namespace

// Under the engine mutex: from the cache alone. A sample the command's fetch did not bring
// in (its read failed there, or it was never asked for) is missing: nothing is read here.
SampleRef SamplerEngine::cachedSampleUnlocked(const std::string& sampleText) {
    if (sampleText.size() > veldrun::kMaxSampleTextBytes) {
        reportProblem("sample not loaded: its name is longer than " +
                         std::to_string(veldrun::kMaxSampleTextBytes) + " bytes");
        return {};
    }
    SamplePlan plan = planSampleLoad(sampleText, library.jsonDir, soundFonts.banks, samples.cache);
    if (plan.kind == SamplePlan::Kind::Cached) return std::move(plan.cached);
    // A failed read was reported by the fetch, with its reason.
    if (plan.kind == SamplePlan::Kind::Unusable) reportProblem("sample not loaded: " + plan.failure);
    return {};
}

// Command or start-up thread, without the mutex held. The header reads and the preset
// flattening run unlocked; the mutex is taken to skip a known file and to publish the parse.
// The presets are flattened for the bank index the font would get if no other font is
// published first; when one is, they are flattened again, unlocked. Two threads that meet
// the same file at once may both read it; the first to publish records it. Returns why the
// font was not taken ("" when it was); a file read before is not read again, and one refused
// then gives the same reason again, without reporting it again.
std::string SamplerEngine::readSoundFontFile(const std::string& path) {
    const std::string key = sf2FileKey(path);
    int bankIndex = 0;
    std::string knownRefusal;
    {
        std::lock_guard<EngineMutex> lock(engineMutex);
        if (!soundFonts.alreadyParsed(key, &knownRefusal))
            bankIndex = static_cast<int>(soundFonts.banks.size());
        else if (knownRefusal.empty())
            return "";
    }
    if (!knownRefusal.empty()) return knownRefusal;
    Sf2ParseResult parsed = readSf2Headers(path);
    // Declared before the lock: what the publication lets go of is freed after it.
    Sf2PresetFlattening flattening;
    ZoneLists replaced;
    std::string refusal;
    for (;;) {
        if (parsed.outcome == Sf2ParseOutcome::Accepted) {
            flattening = flattenSf2Presets(parsed.tables, parsed.entry.samples, bankIndex);
            replaced.reserve(flattening.registrations.size());
        }
        std::lock_guard<EngineMutex> lock(engineMutex);
        if (publishSf2Parse(*this, key, path, parsed, flattening, bankIndex, replaced, refusal))
            return refusal;
        bankIndex = static_cast<int>(soundFonts.banks.size());
    }
}

void SamplerEngine::scanSf2Folder(const std::string& folder) {
    const size_t leftOut = scanSf2Dir(
        folder, 0, [this](const std::string& path) { readSoundFontFile(path); },
        [this](const std::string& dir) { reportProblem("SoundFont folder not read: " + dir); });
    if (leftOut > 0)
        reportDiagnostic("SoundFont folder " + folder + ": " + std::to_string(leftOut) +
                         " fonts past the first " + std::to_string(veldrun::kMaxScannedSoundFonts) +
                         " not read");
}

std::string SamplerEngine::loadSoundFontPath(const std::string& path, bool folderAllowed) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
    if (S_ISDIR(st.st_mode)) {
        if (!folderAllowed) return path + ": a folder, not a SoundFont file";
        DIR* dir = ::opendir(path.c_str());
        if (!dir) return path + ": " + std::strerror(errno);
        ::closedir(dir);
        scanSf2Folder(path);
        return "";
    }
    const std::string refusal = readSoundFontFile(path);
    return refusal.empty() ? "" : path + ": " + refusal;
}

}  // namespace veldrun
