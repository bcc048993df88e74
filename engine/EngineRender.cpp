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
    // The master controls are read once per block.
    const MasterSnapshot settings = master.snapshot();
    const int n = std::min(frames, veldrun::kMaxBlockFrames);

    BlockBuffers buffers;
    clearBlockBuffers(buffers, n);

    std::lock_guard<EngineMutex> lock(engineMutex);
    pattern.stepBlockUnlocked(n, sr, samples.retiredEvents, [this](const PatternStep& e) {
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
// first zone, started or refused, so a further zone never joins an older note. The sample the
// slot lets go of is kept for a command thread to free.
void SamplerEngine::startVoiceUnlocked(SampleRef sample, const VoiceStart& start) {
    RenderState& r = render;
    if (start.zoneOfNote <= 0) ++r.lastNoteStartId;
    if (!startVoice(r.voices.data(), static_cast<int>(r.voices.size()), r.voiceStealCursor,
                    sampleRate.load(), sample, start, r.lastNoteStartId))
        return;
    // sample now holds what the slot held before. Its last reference is kept for a command
    // thread to free: this may be the audio thread.
    std::vector<SampleRef>& retired = samples.retiredSamples;
    if (sample && sample.use_count() == 1 && retired.size() < retired.capacity())
        retired.push_back(std::move(sample));
}

}  // namespace veldrun
