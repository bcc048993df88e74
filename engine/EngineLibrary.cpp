// Voice library operations of the engine: thin adapters over library/.
#include <algorithm>

#include "engine/MacStyleSamplerEngine.h"
#include "library/LibraryFiles.h"
#include "library/ManifestIndex.h"
#include "library/Text.h"
#include "library/VoiceLookup.h"
#include "library/VoiceResolution.h"
#include "library/ZoneParsing.h"

namespace {

const char* matchDescription(ManifestMatch match) {
    switch (match) {
        case ManifestMatch::Similar: return "similar name";
        case ManifestMatch::Category: return "category default";
        case ManifestMatch::First: return "first manifest";
        default: return "exact name";
    }
}

}  // namespace

// Any thread; takes the mutex for the whole rebuild, folder listing and bank index included.
void MacStyleSamplerEngine::setJsonDir(const std::string& folder) {
    std::lock_guard<std::mutex> lock(engineMutex);
    jsonDir = folder;
    manifestPathByKey.clear();
    voiceZoneCache.clear();
    drumNoteOffsetByKey.clear();
    technicalTransposeByManifest.clear();
    // File samples belong to the old folder; SoundFont samples stay. Playing voices keep
    // their own references.
    std::erase_if(sampleCache, [](const auto& entry) { return isFileSampleKey(entry.first); });
    indexVoiceManifestsUnlocked();
}

// Under the mutex, called by setJsonDir with the maps emptied.
void MacStyleSamplerEngine::indexVoiceManifestsUnlocked() {
    if (jsonDir.empty()) return;
    const std::string scanFolder =
        manifestScanFolder(jsonDir, isDirectoryPath(jsonDir + "/Instruments"));
    std::vector<std::string> entries;
    if (!listFolderEntries(scanFolder, entries)) return;
    indexManifestFiles(scanFolder, entries, manifestPathByKey);

    std::string bankIndex;
    std::string reason;
    if (!readWholeFile(jsonDir + "/bank-index.json", bankIndex, reason)) return;
    applyBankIndex(bankIndex, manifestPathByKey, technicalTransposeByManifest,
                   drumNoteOffsetByKey);
}

// Under the mutex (command thread); reads and parses a manifest at a voice's first use.
const std::vector<JsonZoneSpec>* MacStyleSamplerEngine::loadOrGetVoiceZonesUnlocked(
    const std::string& voiceName, bool drum) {
    const Sf2VoiceReference sf2 = parseSf2VoiceReference(voiceName);
    if (const auto* presetZones = findSf2PresetZones(sf2, sf2PresetZones)) return presetZones;
    const std::string& name = sf2.isReference ? sf2.presetName : voiceName;

    const std::string key = normalizeKey(name);
    const auto cached = voiceZoneCache.find(key);
    if (cached != voiceZoneCache.end()) return &cached->second;

    const ManifestChoice choice = chooseManifest(key, drum, manifestPathByKey);
    if (choice.match == ManifestMatch::None) return nullptr;
    if (choice.match != ManifestMatch::Exact)
        reportDiagnostic("voice \"" + name + "\" has no manifest of its own; using " +
                         choice.path + " (" + matchDescription(choice.match) + ")");

    std::string text;
    std::string reason;
    if (!readWholeFile(choice.path, text, reason)) {
        reportDiagnostic("manifest " + choice.path + " could not be read: " + reason);
        return nullptr;
    }
    std::vector<JsonZoneSpec> zones = parseManifestZones(text);
    applyTechnicalTranspose(zones,
                            technicalTransposeFor(text, choice.path, technicalTransposeByManifest));
    if (zones.empty())
        reportDiagnostic("manifest " + choice.path + " holds no zone with a sample");
    return &(voiceZoneCache[key] = std::move(zones));
}

// Under the mutex (command thread); may read a manifest and decode a sample.
bool MacStyleSamplerEngine::resolveVoiceToEventUnlocked(int channel, const std::string& voiceName,
                                                        int note, int velocity, double durationSec,
                                                        float gain, float panOffset, bool drum,
                                                        int noteOffset, SeqPatternEvent& event) {
    VoiceNoteRequest request;
    request.channel = channel;
    request.note = note;
    request.velocity = velocity;
    request.durationSec = durationSec;
    request.gain = gain;
    request.panOffset = panOffset;
    request.drum = drum;
    request.drumOffset = drumOffsetFor(voiceName, drum, noteOffset, drumNoteOffsetByKey);

    const auto unresolved = [&](const std::string& why) {
        reportDiagnostic("voice \"" + voiceName + "\" not resolved: " + why);
        return false;
    };
    const std::vector<JsonZoneSpec>* zones = loadOrGetVoiceZonesUnlocked(voiceName, drum);
    if (!zones) return unresolved("no manifest or SoundFont preset found");
    if (zones->empty()) return unresolved("it has no zone with a sample");
    const int chosen = chooseZoneIndex(*zones, request);
    if (chosen < 0) return unresolved("no zone covers note " + std::to_string(note));
    const JsonZoneSpec& zone = (*zones)[static_cast<std::size_t>(chosen)];
    SampleRef sample = loadOrGetSampleUnlocked(zone.sample);
    if (!sample) return unresolved("sample \"" + zone.sample + "\" could not be loaded");
    fillEventFromZone(zone, request, std::move(sample), event);
    return true;
}
