#pragma once
// What a command may need from files before it runs: notes of named voices (their manifest
// and the samples of the zones each note sounds) and raw sample texts.
#include <cstdint>
#include <string>
#include <vector>

namespace veldrun {

struct VoiceNoteNeed {
    int32_t channel = 10;
    std::string voiceName;
    int32_t note = 60;
    int32_t velocity = 100;
    bool drum = false;
    int32_t noteOffset = 0;
};

struct FileNeeds {
    std::vector<VoiceNoteNeed> voiceNotes;
    std::vector<std::string> samples;  // sample texts as the client gave them
};

}  // namespace veldrun
