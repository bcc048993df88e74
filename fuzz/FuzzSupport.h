#pragma once
// Shared pieces of the fuzz targets: a playable sample without files, the checked render
// that turns a broken output into a crash libFuzzer reports, and input splitting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/SamplerEngine.h"
#include "library/VoiceResolution.h"

namespace veldrun {

namespace fuzzing {

// The engine of one fuzz input: every member put back to the state of a freshly constructed
// engine with an empty folder. Constructing one per input would cost most of the run (its
// echo rings alone are 18 MB); copying into the existing buffers allocates nothing.
SamplerEngine& freshEngine();

// A 440 Hz sine at half scale, mono, 44 100 Hz, frames long.
SampleRef sineSample(int frames);

// Puts sineSample under key in the engine's sample cache unless the key is there already.
void cacheSampleIfMissing(SamplerEngine& engine, const std::string& key, int frames);

// Under the mutex: resolves one note from the caches and starts its voices.
void playNoteUnlocked(SamplerEngine& engine, const VoiceNoteRequest& request);

// Renders blocks of frames each and aborts when a value is not finite, or (with the limiter
// on) beyond +-0.99; what came before is in context.
void renderChecked(SamplerEngine& engine, int blocks, int frames,
                   std::string_view context);

// The input cut at every occurrence of separator (no part dropped, empty ones included).
std::vector<std::string> splitInput(const uint8_t* data, size_t size, std::string_view separator);

}  // namespace fuzzing

}  // namespace veldrun
