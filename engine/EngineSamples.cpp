// Sample cache and SoundFont operations of the engine: thin adapters over banks/.
#include "banks/SampleLoad.h"
#include "banks/Sf2Parser.h"
#include "banks/Sf2Presets.h"
#include "banks/Sf2Scan.h"
#include "engine/MacStyleSamplerEngine.h"
#include "library/Text.h"

namespace {

bool alreadyParsed(const MacStyleSamplerEngine& engine, const std::string& key) {
    const auto it = engine.sf2ParsedFiles.find(key);
    return it != engine.sf2ParsedFiles.end() && it->second;
}

// Under the mutex: records one parse of the file at path (key is its lower-cased text).
// A file another scan recorded meanwhile is left as that scan recorded it. presets holds
// the font's preset registrations made for bank index flattenedForBank, or is empty.
void publishSf2Parse(MacStyleSamplerEngine& engine, const std::string& key,
                     const std::string& path, Sf2ParseResult&& parsed,
                     std::vector<Sf2PresetRegistration>&& presets = {},
                     int flattenedForBank = -1) {
    if (parsed.outcome == Sf2ParseOutcome::NotOpened) {
        engine.reportDiagnostic("SoundFont not loaded (" + parsed.reason + "): " + path);
        return;
    }
    if (alreadyParsed(engine, key)) return;
    engine.sf2ParsedFiles[key] = true;
    if (parsed.outcome != Sf2ParseOutcome::Accepted) {
        engine.reportDiagnostic("SoundFont not loaded (" + parsed.reason + "): " + path);
        return;
    }
    // The bank index is the position at publication: the zones' sample references use it.
    const int bankIndex = static_cast<int>(engine.sf2Banks.size());
    engine.sf2Banks.push_back(std::make_shared<Sf2BankFileEntry>(std::move(parsed.entry)));
    if (bankIndex == flattenedForBank)
        applySf2Presets(std::move(presets), engine.sf2PresetZones);
    else
        registerSf2Presets(parsed.tables, engine.sf2Banks.back()->samples, bankIndex,
                           engine.sf2PresetZones);
}

}  // namespace

// Command or start-up thread, under the engine mutex: reads and decodes on a cache miss.
SampleRef MacStyleSamplerEngine::loadOrGetSampleUnlocked(const std::string& sampleText) {
    std::string failure;
    SampleRef buf = loadOrGetSample(sampleText, jsonDir, sf2Banks, sampleCache, &failure);
    if (!buf) reportDiagnostic("sample not loaded: " + failure);
    return buf;
}

// Command or start-up thread, under the engine mutex for the whole walk and its parses.
void MacStyleSamplerEngine::scanSf2DirRecursiveUnlocked(const std::string& folder, int depth) {
    scanSf2Dir(
        folder, depth, [this](const std::string& path) { parseSf2FileHeadersUnlocked(path); },
        [this](const std::string& dir) { reportDiagnostic("SoundFont folder not read: " + dir); });
}

// Command or start-up thread, under the engine mutex: each path (by its lower-cased text)
// is opened at most once per process.
void MacStyleSamplerEngine::parseSf2FileHeadersUnlocked(const std::string& path) {
    const std::string key = toLowerStr(path);
    if (alreadyParsed(*this, key)) return;
    publishSf2Parse(*this, key, path, readSf2Headers(path));
}

// Command or start-up thread, without the mutex held. The walk, the header reads and the
// preset flattening run unlocked; the mutex is taken to skip a known path and to publish
// each parse. The presets are flattened for the bank index the font would get if no other
// font is published first; when one is, they are flattened again under the mutex. Two scans
// that meet the same file at once may both read it; the first to publish records it.
void MacStyleSamplerEngine::scanSf2Folder(const std::string& folder) {
    const auto onSoundFont = [this](const std::string& path) {
        const std::string key = toLowerStr(path);
        int expectedBank = 0;
        {
            std::lock_guard<EngineMutex> lock(engineMutex);
            if (alreadyParsed(*this, key)) return;
            expectedBank = static_cast<int>(sf2Banks.size());
        }
        Sf2ParseResult parsed = readSf2Headers(path);
        std::vector<Sf2PresetRegistration> presets;
        if (parsed.outcome == Sf2ParseOutcome::Accepted)
            presets = flattenSf2Presets(parsed.tables, parsed.entry.samples, expectedBank);
        std::lock_guard<EngineMutex> lock(engineMutex);
        publishSf2Parse(*this, key, path, std::move(parsed), std::move(presets), expectedBank);
    };
    scanSf2Dir(folder, 0, onSoundFont, [this](const std::string& dir) {
        reportDiagnostic("SoundFont folder not read: " + dir);
    });
}
