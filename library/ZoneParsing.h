#pragma once
// Voice manifest zones: parsing the zone objects of a manifest text and the technical
// transpose that moves a bass manifest's key mapping.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/SampleZone.h"

namespace veldrun {

// The zones of a manifest text in file order. Every brace-balanced object from the first one
// after "zones" to the end of the text is examined; those with a non-empty "sample" are zones.
std::vector<SampleZone> parseManifestZones(const std::string& text);

// The key shift of a manifest: the bank index's value for its path when listed (0 included),
// else 24 for a manifest whose "category" and "name" speak of a bass but not of a lead.
int32_t technicalTransposeFor(const std::string& text, const std::string& manifestPath,
                              const std::map<std::string, int32_t>& technicalTransposeByManifest);

// Moves the key mapping down by shift semitones (so each key sounds shift higher) and stretches
// the outermost zones to keys 0 and 127.
void applyTechnicalTranspose(std::vector<SampleZone>& zones, int32_t shift);

}  // namespace veldrun
