#include "library/ZoneParsing.h"

#include <algorithm>

#include "library/ManifestNumbers.h"
#include "base/Text.h"

namespace veldrun {

namespace {

// Position of the '}' that balances the '{' at start (braces in strings count too), or
// kNoPosition when the text ends first.
std::size_t matchingBrace(const std::string& text, std::size_t start) {
    int64_t depth = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] == '{') {
            ++depth;
        } else if (text[i] == '}') {
            if (--depth == 0) return i;
        }
    }
    return kNoPosition;
}

// The braces of the nested object that follows the quoted token inside the zone
// [zoneStart, zoneEnd]; false when the token or its object is not inside the zone.
bool nestedObject(const std::string& text, const std::string& token, std::size_t zoneStart,
                  std::size_t zoneEnd, std::size_t& innerStart, std::size_t& innerEnd) {
    const std::size_t at = text.find(token, zoneStart);
    if (at == std::string::npos || at >= zoneEnd) return false;
    innerStart = text.find('{', at + token.size());
    innerEnd = text.find('}', at + token.size());
    return innerEnd != std::string::npos && innerEnd <= zoneEnd && innerStart < zoneEnd;
}

int32_t readInt(const std::string& text, const char* key, int32_t fallback, std::size_t from,
                std::size_t to) {
    return manifestInt32(extractJsonNumber(text, key, fallback, from, to), fallback);
}

float readFloat(const std::string& text, const char* key, float fallback, std::size_t from,
                std::size_t to) {
    return manifestFloat(extractJsonNumber(text, key, fallback, from, to), fallback);
}

float readClampedFloat(const std::string& text, const char* key, float fallback, std::size_t from,
                       std::size_t to) {
    return manifestFloatSaturated(extractJsonNumber(text, key, fallback, from, to), fallback);
}

SampleZone readZone(const std::string& text, std::size_t start, std::size_t end) {
    SampleZone zone;
    zone.sample = extractJsonString(text, "sample", start, end);
    if (zone.sample.empty()) return zone;
    // The first occurrence of each key in the zone counts, nested objects included.
    zone.rootKey = readInt(text, "rootKey", zone.rootKey, start, end);
    zone.keyLow = readInt(text, "keyLow", zone.keyLow, start, end);
    zone.keyHigh = readInt(text, "keyHigh", zone.keyHigh, start, end);
    zone.velocityLow = readInt(text, "velocityLow", zone.velocityLow, start, end);
    zone.velocityHigh = readInt(text, "velocityHigh", zone.velocityHigh, start, end);
    // Gain, tuning and pan are clamped where a note is resolved: out-of-range values meet
    // those clamps.
    zone.gainDb = readClampedFloat(text, "gainDb", zone.gainDb, start, end);
    zone.tuningSemitones =
        readClampedFloat(text, "tuningSemitones", zone.tuningSemitones, start, end);
    zone.pan = readClampedFloat(text, "pan", zone.pan, start, end);
    zone.sampleStart = readInt(text, "sampleStart", zone.sampleStart, start, end);
    zone.sampleEnd = readInt(text, "sampleEnd", zone.sampleEnd, start, end);
    zone.keyTracking = readFloat(text, "keyTracking", zone.keyTracking, start, end);
    zone.exclusiveGroup = readInt(text, "exclusiveGroup", zone.exclusiveGroup, start, end);

    std::size_t innerStart = 0;
    std::size_t innerEnd = 0;
    if (nestedObject(text, "\"loop\"", start, end, innerStart, innerEnd)) {
        zone.loopStart = readInt(text, "start", 0, innerStart, innerEnd);
        zone.loopEnd = readInt(text, "end", 0, innerStart, innerEnd);
    }
    if (nestedObject(text, "\"envelope\"", start, end, innerStart, innerEnd)) {
        // Releases of 10 ms or less would click; they keep the default.
        const float release = readFloat(text, "release", 0.32f, innerStart, innerEnd);
        if (release > 0.01f) zone.release = release;
    }
    return zone;
}

}  // namespace

std::vector<SampleZone> parseManifestZones(const std::string& text) {
    std::vector<SampleZone> zones;
    const std::size_t token = text.find("\"zones\"");
    if (token == std::string::npos) return zones;
    std::size_t start = text.find('{', token);
    while (start != std::string::npos) {
        const std::size_t end = matchingBrace(text, start);
        if (end == kNoPosition) break;
        SampleZone zone = readZone(text, start, end);
        if (!zone.sample.empty()) zones.push_back(std::move(zone));
        start = text.find('{', end + 1);
    }
    return zones;
}

int32_t technicalTransposeFor(const std::string& text, const std::string& manifestPath,
                              const std::map<std::string, int32_t>& technicalTransposeByManifest) {
    const auto listed = technicalTransposeByManifest.find(manifestPath);
    if (listed != technicalTransposeByManifest.end()) return listed->second;
    // Bass manifests carry their keys two octaves above the pitch they sound.
    const std::string words = toLowerStr(extractJsonString(text, "category", 0, kNoPosition) +
                                         " " + extractJsonString(text, "name", 0, kNoPosition));
    const bool bass = words.find("bass") != std::string::npos;
    const bool lead = words.find("lead") != std::string::npos;
    return bass && !lead ? 24 : 0;
}

void applyTechnicalTranspose(std::vector<SampleZone>& zones, int32_t shift) {
    if (shift == 0 || zones.empty()) return;
    int32_t lowest = 999;
    int32_t highest = -1;
    for (const SampleZone& zone : zones) {
        lowest = std::min(lowest, zone.keyLow);
        highest = std::max(highest, zone.keyHigh);
    }
    // Differences are taken in 64 bits: the members hold whatever the manifest said.
    const auto shifted = [shift](int32_t key) { return int64_t{key} - shift; };
    for (SampleZone& zone : zones) {
        zone.rootKey = static_cast<int32_t>(std::clamp<int64_t>(shifted(zone.rootKey), 0, 127));
        zone.keyLow = zone.keyLow == lowest
                          ? 0
                          : static_cast<int32_t>(std::clamp<int64_t>(shifted(zone.keyLow), 0, 127));
        if (zone.keyHigh == highest) {
            zone.keyHigh = 127;
        } else {
            const int64_t high = std::min<int64_t>(shifted(zone.keyHigh), 127);
            zone.keyHigh = static_cast<int32_t>(std::max<int64_t>(high, zone.keyLow));
        }
    }
}

}  // namespace veldrun
