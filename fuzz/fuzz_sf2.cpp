// SoundFont files through the folder scan (header parser, preset flattening), the sample
// fetch, voice resolution and voice start; the voices are then rendered and the output checked.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/Text.h"
#include "engine/FileNeeds.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

constexpr size_t kMaxPresetsTried = 8;

// "sf2_<bank>_<program>" keys as the voice names that find them.
std::vector<std::string> presetVoiceNames(const SamplerEngine& engine) {
    std::vector<std::string> names;
    for (const auto& entry : engine.soundFonts.presetZones) {
        const std::vector<std::string> parts = splitPipe(entry.first, '_');
        if (parts.size() != 3 || parts[1] == "mel" || parts[1] == "drum") continue;
        names.push_back("SF2:" + parts[1] + ":" + parts[2] + ":x");
        if (names.size() == kMaxPresetsTried) break;
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TempDir dir;
    dir.writeText("fuzzed.sf2", std::string(reinterpret_cast<const char*>(data), size));

    SamplerEngine& engine = fuzzing::freshEngine();
    engine.scanSf2Folder(dir.path());
    {
        std::unique_lock<EngineMutex> lock(engine.engineMutex);
        // The samples of the first 64 zones fetched, then a few notes of each preset played.
        FileNeeds needs;
        for (const auto& entry : engine.soundFonts.presetZones)
            for (const SampleZone& z : entry.second)
                if (needs.samples.size() < 64) needs.samples.push_back(z.sample);
        engine.fetchFilesReleasingLock(lock, needs);
        for (const std::string& name : presetVoiceNames(engine)) {
            for (const int note : {0, 60, 127}) {
                VoiceNoteRequest request;
                request.channel = 3;
                request.voiceName = name;
                request.note = note;
                request.durationSec = 0.2;
                fuzzing::playNoteUnlocked(engine, request);
            }
        }
    }
    fuzzing::renderChecked(engine, 2, 512, "voices of the fuzzed SoundFont");
    return 0;
}
