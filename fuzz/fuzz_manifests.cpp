// Bank index and voice manifest texts through the manifest index, the manifest fetch, voice
// resolution and voice start. The input is the bank index, then up to four manifests,
// separated by lines "--"; they are written to a folder laid out like a factory bank.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "banks/SampleLoad.h"
#include "engine/FileNeeds.h"
#include "library/ManifestIndex.h"
#include "support/TempDir.h"

using namespace veldrun;

namespace {

// The factory bank's own manifest names, so that its files serve as seeds as they stand.
const char* const kManifestNames[] = {"Factory_RhodesEP.json", "Factory_SymphStrings1.json",
                                      "Factory_StandardDrums.json", "Factory_FingerBass.json"};
constexpr size_t kMaxVoicesTried = 16;

void writeFolder(const TempDir& dir, const std::vector<std::string>& parts) {
    dir.writeText("bank-index.json", parts[0]);
    for (size_t i = 0; i < std::size(kManifestNames); ++i) {
        const std::string relative = std::string("Instruments/") + kManifestNames[i];
        if (i + 1 < parts.size())
            dir.writeText(relative, parts[i + 1]);
        else
            ::unlink(dir.file(relative).c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TempDir dir;
    writeFolder(dir, fuzzing::splitInput(data, size, "\n--\n"));

    SamplerEngine& engine = fuzzing::freshEngine();
    engine.setJsonDir(dir.path());
    {
        std::unique_lock<EngineMutex> lock(engine.engineMutex);
        std::vector<std::string> keys;
        for (const auto& entry : engine.library.manifestPathByKey) {
            if (keys.size() == kMaxVoicesTried) break;
            keys.push_back(entry.first);
        }
        // The manifests of every key, melodic and drum, fetched at once.
        std::vector<VoiceName> names;
        for (const std::string& key : keys) names.push_back(readVoiceName(key));
        FileNeeds needs;
        for (const VoiceName& name : names)
            for (const bool drum : {false, true}) needs.voices.push_back({&name, drum});
        engine.fetchFilesReleasingLock(lock, needs);
        for (const VoiceName& name : names) {
            const std::string& key = name.text;
            for (const bool drum : {false, true}) {
                // Every zone's file sample is put in the cache first: no FLAC file is needed.
                if (const auto* zones = engine.findVoiceZonesUnlocked(name, drum)) {
                    for (const SampleZone& z : *zones)
                        if (isFileSampleKey(z.sample))
                            fuzzing::cacheSampleIfMissing(engine, fileSampleName(z.sample), 4096);
                }
                for (const int note : {0, 36, 60, 127}) {
                    for (const int velocity : {1, 127}) {
                        VoiceNoteRequest request;
                        request.channel = drum ? 10 : 1 + note % 2;
                        request.voiceName = key;
                        request.note = note;
                        request.velocity = velocity;
                        request.durationSec = 0.2;
                        request.drum = drum;
                        fuzzing::playNoteUnlocked(engine, request);
                    }
                }
            }
        }
    }
    fuzzing::renderChecked(engine, 2, 512, "voices of the fuzzed manifests");
    return 0;
}
