// Sample cache and SoundFont operations of the engine: thin adapters over banks/.
#include "banks/SampleLoad.h"
#include "banks/Sf2Parser.h"
#include "banks/Sf2Presets.h"
#include "banks/Sf2Scan.h"
#include "engine/MacStyleSamplerEngine.h"
#include "library/Text.h"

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
    if (auto it = sf2ParsedFiles.find(key); it != sf2ParsedFiles.end() && it->second) return;
    Sf2ParseResult parsed = readSf2Headers(path);
    if (parsed.outcome == Sf2ParseOutcome::NotOpened) {
        reportDiagnostic("SoundFont not loaded (" + parsed.reason + "): " + path);
        return;
    }
    sf2ParsedFiles[key] = true;
    if (parsed.outcome != Sf2ParseOutcome::Accepted) {
        reportDiagnostic("SoundFont not loaded (" + parsed.reason + "): " + path);
        return;
    }
    const int bankIndex = static_cast<int>(sf2Banks.size());
    sf2Banks.push_back(std::make_shared<Sf2BankFileEntry>(std::move(parsed.entry)));
    registerSf2Presets(parsed.tables, sf2Banks.back()->samples, bankIndex, sf2PresetZones);
}
