// Audio-path operations of the engine: thin adapters over render/.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "engine/SamplerEngine.h"
#include "render/BlockRenderer.h"
#include "render/VoicePool.h"

namespace veldrun {

// Audio thread: takes the engine mutex for the whole block (pattern step, voice starts,
// voices, strips, reverb, master).
void SamplerEngine::renderAudioBlock(float* out, int frames) {
    if (frames <= 0 || out == nullptr) return;
    const double sr = sampleRate.load();
    const int n = std::min(frames, veldrun::kMaxBlockFrames);

    BlockBuffers buffers;
    clearBlockBuffers(buffers, n);

    std::lock_guard<EngineMutex> lock(engineMutex);
    // The master controls are read once per block, as one published set.
    const MasterSnapshot settings = master.snapshot();
    render.lastBlockMaster = settings;
    pattern.stepBlockUnlocked(n, sr, samples.returnedPatternLists, [this](const PatternStep& e) {
        // A new reference of the list's sample goes to the voice.
        startVoiceUnlocked(e.sample, e.start);
    });

    const int limited = render.renderStages(buffers, n, sr, settings, out);
    render.framesRendered += uint64_t(n);

    // Meters for STATUS: the pool and the block are bounded, and only atomics are written.
    const int playing = render.activeVoiceCount();
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    for (int i = 0; i < n; ++i) {
        peakLeft = std::max(peakLeft, std::fabs(out[2 * i]));
        peakRight = std::max(peakRight, std::fabs(out[2 * i + 1]));
    }
    audioMeters.noteBlock(playing, peakLeft, peakRight, limited);
}

// Under the engine mutex (connection thread or audio thread). The id advances for every
// first zone, started or refused, so a further zone never joins an older note. Whatever
// reference the start lets go of (the slot's former sample) goes onto the return queue, for
// the control side to drop: another thread's copy may go at any moment, so this thread
// cannot tell whether it holds the last one. A start that finds the queue full is refused
// (and counted there), so that nothing is let go here.
void SamplerEngine::startVoiceUnlocked(SampleRef sample, const VoiceStart& start) {
    RenderState& r = render;
    if (start.zoneOfNote <= 0) ++r.lastNoteStartId;
    ReturnedSamples& returned = samples.returnedSamples;
    if (returned.full()) {
        returned.countRefusal();
        return;
    }
    startVoice(r.voices.data(), static_cast<int>(r.voices.size()), r.voiceStealCursor,
               sampleRate.load(), sample, start, r.lastNoteStartId);
    // sample now holds what the slot held before (or, for a refused start, the caller's
    // reference). The queue had room, and only this side fills it.
    if (sample) returned.tryPush(sample);
}

}  // namespace veldrun
