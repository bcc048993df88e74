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
    pattern.stepBlockUnlocked(n, sr, retiredEvents, [this](const SeqPatternEvent& e) {
        // A new reference of the list's sample goes to the voice.
        startEventVoiceUnlocked(e, e.sample);
    });

    const int limited = render.renderStages(buffers, n, sr, settings, out);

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

namespace {

// Starts one voice; the sample the slot let go of is kept for a command thread to free.
void startVoiceUnlocked(SamplerEngine& engine, SampleRef sample, const VoiceStartParams& p) {
    RenderState& r = engine.render;
    if (!startVoice(r.voices.data(), static_cast<int>(r.voices.size()), r.voiceStealCursor,
                    engine.sampleRate.load(), sample, p))
        return;
    // sample now holds what the slot held before. Its last reference is kept for a command
    // thread to free: this may be the audio thread.
    if (sample && sample.use_count() == 1 &&
        engine.retiredSamples.size() < engine.retiredSamples.capacity()) {
        engine.retiredSamples.push_back(std::move(sample));
    }
}

}  // namespace

// Under the engine mutex (connection thread or audio thread): starts one voice, a note start
// of its own.
void SamplerEngine::triggerDecodedVoiceUnlocked(int channel, SampleRef sample,
                                                        double pitchRatio, int sampleStart,
                                                        int sampleEnd, int loopStart, int loopEnd,
                                                        double durationSec, double releaseSec,
                                                        float gain, float pan, int exclusiveGroup,
                                                        int note) {
    VoiceStartParams p{channel,    pitchRatio, sampleStart, sampleEnd,      loopStart,
                       loopEnd,    durationSec, releaseSec, gain,           pan,
                       exclusiveGroup, note};
    p.noteStartId = ++render.lastNoteStartId;
    startVoiceUnlocked(*this, std::move(sample), p);
}

// Under the engine mutex (connection thread or audio thread). The id advances for every
// first zone, started or refused, so a further zone never joins an older note.
void SamplerEngine::startEventVoiceUnlocked(const SeqPatternEvent& e, SampleRef sample) {
    if (e.zoneOfNote <= 0) ++render.lastNoteStartId;
    VoiceStartParams p{e.channel,    e.pitchRatio, e.sampleStart, e.sampleEnd, e.loopStart,
                       e.loopEnd,    e.durationSec, e.releaseSec, e.gain,      e.pan,
                       e.exclusiveGroup, e.note};
    p.wideStepRange = e.wideStepRange;
    p.noteStartId = render.lastNoteStartId;
    startVoiceUnlocked(*this, std::move(sample), p);
}

}  // namespace veldrun
