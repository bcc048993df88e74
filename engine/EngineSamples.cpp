// Sample cache and SoundFont operations of the engine: thin adapters over banks/.
#include "engine/MacStyleSamplerEngine.h"

SampleRef MacStyleSamplerEngine::loadOrGetSampleUnlocked(const std::string& sampleText) {
    (void)sampleText;
    return {};
}

void MacStyleSamplerEngine::scanSf2DirRecursiveUnlocked(const std::string& folder, int depth) {
    (void)folder;
    (void)depth;
}

void MacStyleSamplerEngine::parseSf2FileHeadersUnlocked(const std::string& path) { (void)path; }
