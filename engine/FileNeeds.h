#pragma once
// What a command may need from files before it runs: the manifests of named voices, and
// samples by their sample texts (a raw sample, or the zones a note's plan sounds).
#include <cstdint>
#include <string>
#include <vector>

namespace veldrun {

// The manifest a voice name picks (drum use may pick another).
struct VoiceManifestNeed {
    std::string voiceName;
    bool drum = false;
};

struct FileNeeds {
    std::vector<VoiceManifestNeed> voices;
    std::vector<std::string> samples;  // sample texts as the client gave them
};

}  // namespace veldrun
