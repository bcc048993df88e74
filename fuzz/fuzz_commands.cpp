// Command lines, one per input line, each followed by a rendered block: the output must stay
// finite, and within +-0.99 while the limiter is on, whatever the lines say.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/DispatchCommandLine.h"
#include "FuzzSupport.h"
#include "base/Text.h"

using namespace veldrun;

namespace {

// Folder commands are left out: a fuzzed folder could send a scan through the whole disk.
bool walksFolders(const std::string& line) {
    const std::string word = trimStr(line).substr(0, trimStr(line).find('|'));
    return word == "SET_JSON_DIR" || word == "SET_SF2_DIR";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SamplerEngine& engine = fuzzing::freshEngine();
    // Two playable voices and a raw sample, all from the cache: no file is read.
    fuzzing::cacheSampleIfMissing(engine, "hit.flac", 22050);
    SampleZone zone;
    zone.sample = "hit.flac";
    engine.library.voiceZoneCache[normalizeKey("Piano")] = {zone};
    zone.keyLow = 36;
    zone.keyHigh = 48;
    zone.loopStart = 1000;
    zone.loopEnd = 2000;
    engine.library.voiceZoneCache[normalizeKey("Kit")] = {zone};

    for (const std::string& line : fuzzing::splitInput(data, size, "\n")) {
        if (walksFolders(line)) continue;
        dispatchCommandLine(engine, line);
        fuzzing::renderChecked(engine, 1, 128, line);
    }
    fuzzing::renderChecked(engine, 4, 512, "the end of the input");
    return 0;
}
