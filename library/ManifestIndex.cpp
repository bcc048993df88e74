/*
 * Turns file names and bank index text into the maps that lead from a voice name to a manifest
 * path. indexManifestFiles has to run before applyBankIndex, which only adds to manifests already
 * in the map and skips entries that name an unknown one. The text is searched for tokens rather
 * than parsed as JSON, so damaged input yields fewer entries, not an error.
 */
#include "library/ManifestIndex.h"

#include "library/ManifestNumbers.h"
#include "base/SoundFontKeys.h"
#include "base/Text.h"

namespace veldrun {

std::string manifestScanFolder(const std::string& jsonDir, bool instrumentsIsDirectory) {
    return instrumentsIsDirectory ? jsonDir + "/Instruments" : jsonDir;
}

// The minimum of 6 asks for at least one byte before the extension: "a.JSON" passes, ".json" does
// not.
bool isManifestFileName(const std::string& name) {
    return name.size() >= 6 && toLowerStr(name.substr(name.size() - 5)) == ".json";
}

// The key is made from the whole file name, extension included. applyBankIndex puts an entry's
// manifest value through the same normalizeKey, which is how the two meet.
void indexManifestFiles(const std::string& scanFolder, const std::vector<std::string>& entryNames,
                        ManifestPathMap& manifestPathByKey) {
    // The entry's type is not looked at: anything named like a manifest is one.
    for (const std::string& name : entryNames)
        if (isManifestFileName(name)) manifestPathByKey[normalizeKey(name)] = scanFolder + "/" + name;
}

void applyBankIndex(const std::string& text, ManifestPathMap& manifestPathByKey,
                    ManifestIntMap& technicalTransposeByManifest,
                    ManifestIntMap& drumNoteOffsetByKey,
                    std::vector<ManifestVoiceListing>* voices) {
    // The structure around the entries does not matter: an entry runs from each quoted "name"
    // to the first '}' after it, so "name" has to be the first key of an entry.
    static const std::string kEntryToken = "\"name\"";
    std::size_t scan = 0;
    while (scan < text.size()) {
        const std::size_t token = text.find(kEntryToken, scan);
        if (token == std::string::npos) return;
        const std::size_t brace = text.find('}', token);
        if (brace == std::string::npos) return;
        // The next search starts after the brace, so each pass moves forward and the loop ends. A
        // nested object would close its entry early, and fields after its '}' would not be seen.
        scan = brace + 1;

        const std::string name = extractJsonString(text, "name", token, brace);
        const std::string displayName = extractJsonString(text, "displayName", token, brace);
        const std::string officialName = extractJsonString(text, "officialVoiceName", token, brace);
        const std::string manifest = extractJsonString(text, "manifest", token, brace);
        const std::string voiceType = extractJsonString(text, "voiceType", token, brace);
        const int32_t transpose = manifestInt32(
            extractJsonNumber(text, "technicalTransposeSemitones", 0.0, token, brace), 0);
        const int32_t drumOffset =
            manifestInt32(extractJsonNumber(text, "drumNoteOffset", 0.0, token, brace), 0);

        // Earlier aliases count as manifests here, so an entry may name another's alias.
        const auto found = manifestPathByKey.find(normalizeKey(manifest.empty() ? name : manifest));
        if (found == manifestPathByKey.end()) continue;
        const std::string path = found->second;
        // Stored even when 0, so a listed manifest can be told from one the bank index does not
        // mention. If two entries name the same path, the later one wins.
        technicalTransposeByManifest[path] = transpose;
        if (voices != nullptr) voices->push_back({name, displayName, voiceType, path});

        std::vector<std::string> aliases{normalizeKey(name)};
        // With type "Piano" and display name "Grand", the voice is also found as "Piano Grand".
        if (!voiceType.empty()) aliases.push_back(normalizeKey(voiceType + " " + displayName));
        aliases.push_back(normalizeKey(displayName));
        aliases.push_back(normalizeKey(officialName));
        for (const std::string& alias : aliases) {
            // An entry without, say, an official name gives an empty alias, which must not become
            // a key.
            if (alias.empty()) continue;
            // Replaces whatever the key held, even a file's own key, so later entries win.
            manifestPathByKey[alias] = path;
            if (drumOffset != 0) drumNoteOffsetByKey[alias] = drumOffset;
        }
    }
}

bool isFileSampleKey(const std::string& key) { return !isSf2SampleText(key); }

// Finds the entry by the same token and brace rule as applyBankIndex, so the two should change
// together. It does not check that the entry's manifest is indexed.
std::string firstBankIndexVoice(const std::string& text) {
    static const std::string kEntryToken = "\"name\"";
    const std::size_t token = text.find(kEntryToken);
    if (token == std::string::npos) return {};
    const std::size_t brace = text.find('}', token);
    if (brace == std::string::npos) return {};
    return extractJsonString(text, "name", token, brace);
}

}  // namespace veldrun
