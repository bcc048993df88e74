// Voice library operations of the engine: thin adapters over library/.
#include "engine/MacStyleSamplerEngine.h"

void MacStyleSamplerEngine::setJsonDir(const std::string& folder) {
    std::lock_guard<std::mutex> lock(engineMutex);
    jsonDir = folder;
}

void MacStyleSamplerEngine::indexVoiceManifestsUnlocked() {}

const std::vector<JsonZoneSpec>* MacStyleSamplerEngine::loadOrGetVoiceZonesUnlocked(
    const std::string& voiceName, bool drum) {
    (void)voiceName;
    (void)drum;
    return nullptr;
}

bool MacStyleSamplerEngine::resolveVoiceToEventUnlocked(int channel, const std::string& voiceName,
                                                        int note, int velocity, double durationSec,
                                                        float gain, float panOffset, bool drum,
                                                        int noteOffset, SeqPatternEvent& event) {
    (void)channel; (void)voiceName; (void)note; (void)velocity; (void)durationSec; (void)gain;
    (void)panOffset; (void)drum; (void)noteOffset; (void)event;
    return false;
}
