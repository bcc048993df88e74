// Sample cache and SoundFont operations of the engine: thin adapters over banks/.
#include <cstdlib>

#include "banks/SampleLoad.h"
#include "banks/Sf2Parser.h"
#include "banks/Sf2PresetListing.h"
#include "banks/Sf2Presets.h"
#include "banks/Sf2Scan.h"
#include "engine/SamplerEngine.h"
#include "base/Text.h"

namespace veldrun {

namespace {

using ZoneLists = std::vector<std::vector<SampleZone>>;

// The key a SoundFont file is known by: its canonical path (links, "." and ".." resolved,
// so that one font reached through two spellings is one bank), lower-cased as paths have
// always been compared; the text itself when it cannot be resolved. Touches the file system.
std::string sf2FileKey(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    const std::string canonical = resolved ? resolved : path;
    std::free(resolved);
    return toLowerStr(canonical);
}

bool alreadyParsed(const SamplerEngine& engine, const std::string& key) {
    const auto it = engine.sf2ParsedFiles.find(key);
    return it != engine.sf2ParsedFiles.end() && it->second;
}

// Under the mutex: records one parse of the file at path, whose presets were flattened for
// bank index flattenedForBank. A file another scan recorded meanwhile is left as that scan
// recorded it. False, with nothing recorded, when the font would get another bank index
// (the zones' sample references carry it): the caller flattens again without the mutex. The
// zone lists the font's presets replace are moved into replaced (reserved by the caller),
// to be freed once the mutex is released.
bool publishSf2Parse(SamplerEngine& engine, const std::string& key,
                     const std::string& path, Sf2ParseResult& parsed,
                     Sf2PresetFlattening& flattening, int flattenedForBank, ZoneLists& replaced) {
    if (parsed.outcome == Sf2ParseOutcome::NotOpened) {
        engine.reportDiagnostic("SoundFont not loaded (" + parsed.reason + "): " + path);
        return true;
    }
    if (alreadyParsed(engine, key)) return true;
    const int bankIndex = static_cast<int>(engine.sf2Banks.size());
    const bool accepted = parsed.outcome == Sf2ParseOutcome::Accepted;
    if (accepted && flattening.refusal.empty() && bankIndex != flattenedForBank) return false;
    engine.sf2ParsedFiles[key] = true;
    const std::string refusal = !accepted ? parsed.reason : flattening.refusal;
    if (!refusal.empty()) {
        engine.reportDiagnostic("SoundFont not loaded (" + refusal + "): " + path);
        return true;
    }
    engine.sf2Banks.push_back(std::make_shared<Sf2BankFileEntry>(std::move(parsed.entry)));
    applySf2Presets(std::move(flattening.registrations), engine.sf2PresetZones, replaced);
    listSf2FontPresets(parsed.tables.presets, bankIndex, engine.sf2PresetZones,
                       engine.sf2PresetListing);
    return true;
}

}  // namespace

// Under the engine mutex: from the cache alone. A sample the command's fetch did not bring
// in (its read failed there, or it was never asked for) is missing: nothing is read here.
SampleRef SamplerEngine::cachedSampleUnlocked(const std::string& sampleText) {
    if (sampleText.size() > veldrun::kMaxSampleTextBytes) {
        reportDiagnostic("sample not loaded: its name is longer than " +
                         std::to_string(veldrun::kMaxSampleTextBytes) + " bytes");
        return {};
    }
    SamplePlan plan = planSampleLoad(sampleText, jsonDir, sf2Banks, sampleCache);
    if (plan.kind == SamplePlan::Kind::Cached) return std::move(plan.cached);
    // A failed read was reported by the fetch, with its reason.
    if (plan.kind == SamplePlan::Kind::Unusable) reportDiagnostic("sample not loaded: " + plan.failure);
    return {};
}

// Under the engine mutex, reading and decoding on a cache miss while holding it: for tests
// and tools that load one sample at a time with nothing else running. Commands never call it.
SampleRef SamplerEngine::loadOrGetSampleUnlocked(const std::string& sampleText) {
    std::string failure;
    std::string damage;
    SampleRef buf =
        loadOrGetSample(sampleText, jsonDir, sf2Banks, sampleCache, &failure, &damage);
    if (!buf) reportDiagnostic("sample not loaded: " + failure);
    if (!damage.empty()) reportDiagnostic("sample decoded with damage: " + damage);
    return buf;
}

// Command or start-up thread, under the engine mutex for the whole walk and its parses.
void SamplerEngine::scanSf2DirRecursiveUnlocked(const std::string& folder, int depth) {
    scanSf2Dir(
        folder, depth, [this](const std::string& path) { parseSf2FileHeadersUnlocked(path); },
        [this](const std::string& dir) { reportDiagnostic("SoundFont folder not read: " + dir); });
}

// Command or start-up thread, under the engine mutex: each file (by its canonical path) is
// opened at most once per process.
void SamplerEngine::parseSf2FileHeadersUnlocked(const std::string& path) {
    const std::string key = sf2FileKey(path);
    if (alreadyParsed(*this, key)) return;
    Sf2ParseResult parsed = readSf2Headers(path);
    const int bankIndex = static_cast<int>(sf2Banks.size());
    Sf2PresetFlattening flattening;
    if (parsed.outcome == Sf2ParseOutcome::Accepted)
        flattening = flattenSf2Presets(parsed.tables, parsed.entry.samples, bankIndex);
    ZoneLists replaced;
    replaced.reserve(flattening.registrations.size());
    publishSf2Parse(*this, key, path, parsed, flattening, bankIndex, replaced);
}

// Command or start-up thread, without the mutex held. The walk, the header reads and the
// preset flattening run unlocked; the mutex is taken to skip a known file and to publish
// each parse. The presets are flattened for the bank index the font would get if no other
// font is published first; when one is, they are flattened again, unlocked. Two scans
// that meet the same file at once may both read it; the first to publish records it.
void SamplerEngine::scanSf2Folder(const std::string& folder) {
    const auto onSoundFont = [this](const std::string& path) {
        const std::string key = sf2FileKey(path);
        int bankIndex = 0;
        {
            std::lock_guard<EngineMutex> lock(engineMutex);
            if (alreadyParsed(*this, key)) return;
            bankIndex = static_cast<int>(sf2Banks.size());
        }
        Sf2ParseResult parsed = readSf2Headers(path);
        // Declared before the lock: what the publication lets go of is freed after it.
        Sf2PresetFlattening flattening;
        ZoneLists replaced;
        for (;;) {
            if (parsed.outcome == Sf2ParseOutcome::Accepted) {
                flattening = flattenSf2Presets(parsed.tables, parsed.entry.samples, bankIndex);
                replaced.reserve(flattening.registrations.size());
            }
            std::lock_guard<EngineMutex> lock(engineMutex);
            if (publishSf2Parse(*this, key, path, parsed, flattening, bankIndex, replaced))
                return;
            bankIndex = static_cast<int>(sf2Banks.size());
        }
    };
    scanSf2Dir(folder, 0, onSoundFont, [this](const std::string& dir) {
        reportDiagnostic("SoundFont folder not read: " + dir);
    });
}

}  // namespace veldrun
