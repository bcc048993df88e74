// VOICE and ZONE: one sound started at once, built like a pattern step.
#include "commands/CommandHandlers.h"
#include "engine/FileNeeds.h"
#include "engine/MacStyleSamplerEngine.h"

namespace veldrun {

// Command thread, takes the mutex. A first use reads the manifest and decodes the sample
// with the mutex released, then resolves and starts under it.
void handleVoice(MacStyleSamplerEngine& engine, const CommandFields& f) {
    const int32_t channel = clampInt(intAt(f, 1), 1, kChannelCount);
    const std::string& voice = f[2];
    const int32_t note = intAt(f, 3);
    const int32_t velocity = clampInt(intAt(f, 4), 1, 127);
    const double duration = finiteRealAt(f, 5);
    const float gain = toFloatSaturated(finiteRealAt(f, 6));
    const float pan = toFloatSaturated(finiteRealAt(f, 7));
    const bool drum = flagAt(f, 8);
    const int32_t noteOffset = intAt(f, 9);
    FileNeeds needs;
    needs.voiceNotes.push_back({channel, voice, note, velocity, drum, noteOffset});

    std::unique_lock<std::mutex> lock(engine.engineMutex);
    engine.fetchFilesReleasingLock(lock, needs);
    SeqPatternEvent event;
    if (!engine.resolveVoiceToEventUnlocked(channel, voice, note, velocity, duration, gain, pan,
                                            drum, noteOffset, event))
        return;
    engine.triggerDecodedVoiceUnlocked(event.channel, std::move(event.sample), event.pitchRatio,
                                       event.sampleStart, event.sampleEnd, event.loopStart,
                                       event.loopEnd, event.durationSec, event.releaseSec,
                                       event.gain, event.pan, event.exclusiveGroup, event.note);
}

// Command thread, takes the mutex; a sample not cached yet is decoded with it released. The
// voice start applies its own limits to the values.
void handleZone(MacStyleSamplerEngine& engine, const CommandFields& f) {
    const int32_t channel = clampInt(intAt(f, 1), 1, kChannelCount);
    const double pitchRatio = finiteRealAt(f, 3);
    const int32_t sampleStart = intAt(f, 4);
    const int32_t sampleEnd = intAt(f, 5);
    const int32_t loopStart = intAt(f, 6);
    const int32_t loopEnd = intAt(f, 7);
    const double duration = finiteRealAt(f, 8);
    const double release = finiteRealAt(f, 9);
    const float gain = toFloatSaturated(finiteRealAt(f, 10));
    const float pan = toFloatSaturated(finiteRealAt(f, 11));
    const int32_t exclusiveGroup = intAt(f, 12);
    FileNeeds needs;
    needs.samples.push_back(f[2]);

    std::unique_lock<std::mutex> lock(engine.engineMutex);
    engine.fetchFilesReleasingLock(lock, needs);
    SampleRef sample = engine.loadOrGetSampleUnlocked(f[2]);
    if (!sample) return;
    engine.triggerDecodedVoiceUnlocked(channel, std::move(sample), pitchRatio, sampleStart,
                                       sampleEnd, loopStart, loopEnd, duration, release, gain, pan,
                                       exclusiveGroup, 0);
}

}  // namespace veldrun
