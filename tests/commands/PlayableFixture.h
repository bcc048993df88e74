#pragma once
// A playable voice without files: a decoded sample put in the sample cache (a cache hit
// needs no decoding) and a one-zone voice put in the zone cache under its lookup key.
#include <cmath>
#include <memory>
#include <string>

#include "engine/SamplerEngine.h"
#include "base/Text.h"

namespace veldrun {

// Half a second of a 440 Hz sine at half scale, mono at 44 100 Hz, cached under fileName.
inline SampleRef cacheTestSample(SamplerEngine& engine, const std::string& fileName) {
    constexpr int kFrames = 22050;
    auto buffer = std::make_shared<DecodedSampleBuffer>();
    buffer->channels = 1;
    buffer->frames = kFrames;
    buffer->sampleRate = 44100.0;
    for (int i = 0; i < kFrames; ++i)
        buffer->left.push_back(0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 44100.0)));
    buffer->right = buffer->left;
    engine.samples.cache[fileName] = buffer;
    return buffer;
}

// A voice of one full-range zone (gain 0 dB, centre) playing fileName.
inline void addTestVoice(SamplerEngine& engine, const std::string& voiceName,
                         const std::string& fileName) {
    cacheTestSample(engine, fileName);
    SampleZone zone;
    zone.sample = fileName;
    engine.library.voiceZoneCache[normalizeKey(voiceName)] = {zone};
}

// The first active voice on channel, or nullptr.
inline const ActiveSampleVoice* findVoice(const SamplerEngine& engine, int channel) {
    for (const ActiveSampleVoice& v : engine.render.voices)
        if (v.active && v.channel == channel) return &v;
    return nullptr;
}

inline int activeVoiceCount(const SamplerEngine& engine) {
    int n = 0;
    for (const ActiveSampleVoice& v : engine.render.voices) n += v.active ? 1 : 0;
    return n;
}

}  // namespace veldrun
