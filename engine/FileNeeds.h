#pragma once
// What a command may need from files before it runs: the manifests of named voices, and
// samples by their sample texts (a raw sample, or the zones a note's plan sounds).
#include <cstdint>
#include <string>
#include <vector>

#include "library/VoiceLookup.h"
#include "library/VoiceName.h"

namespace veldrun {

// The manifest a voice name without one of its own falls back to, searched with the engine
// mutex released over the index of one manifest folder; it holds only while that folder does.
struct ManifestFallback {
    bool searched = false;
    uint64_t generation = 0;  // the voice library's generation the search saw
    ManifestChoice choice;
};

// The manifest a voice name picks (drum use may pick another).
struct VoiceManifestNeed {
    const VoiceName* name = nullptr;  // the caller's, kept while the needs are fetched
    bool drum = false;
    ManifestFallback fallback;
};

struct FileNeeds {
    std::vector<VoiceManifestNeed> voices;
    std::vector<std::string> samples;  // sample texts as the client gave them
};

}  // namespace veldrun
