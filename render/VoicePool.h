#pragma once
// Audio path: the voice pool and the start of one voice.
#include <algorithm>
#include <cstdint>

#include "base/DecodedSampleBuffer.h"
#include "render/ActiveSampleVoice.h"

namespace veldrun {

// The arguments of one voice start besides the sample, in the order of the event members.
struct VoiceStartParams {
    int channel = 10;           // 1..16 after clamping; 1 and 2 are the live keyboard parts
    double pitchRatio = 1.0;    // playback rate relative to the recorded pitch
    int sampleStart = 0;        // frames
    int sampleEnd = 0;          // frames; not beyond the start plays to the end
    int loopStart = 0;          // frames
    int loopEnd = 0;            // frames, exclusive
    double durationSec = 0.35;  // gate
    double releaseSec = 0.25;
    float gain = 0.8f;          // linear
    float pan = 0.0f;           // -1..1
    int exclusiveGroup = 0;     // 0 = none
    int note = 0;               // 0 for raw sample starts
    bool wideStepRange = false; // SoundFont zone: step 1/64..64 instead of 0.1..8
    // The voices one note starts (its SoundFont zones) share a non-zero id: they never choke
    // or fade each other. 0 joins nothing.
    uint64_t noteStartId = 0;
};

// Frames a voice may read: the declared count, never more than either array holds, so a
// malformed buffer cannot make a voice read outside it.
inline int usableFrames(const DecodedSampleBuffer& s) {
    const int64_t held = static_cast<int64_t>(std::min(s.left.size(), s.right.size()));
    return static_cast<int>(std::min<int64_t>(s.frames, held));
}

// Under the engine mutex (command or audio thread): starts one voice in pool[0..poolSize).
// outputRate is the output sample rate in Hz. On success the sample is swapped into the slot
// (sample then holds the slot's previous one, or nothing) and true is returned; a refused
// start leaves the pool and the sample untouched. Allocates and frees nothing.
bool startVoice(ActiveSampleVoice* pool, int poolSize, int& stealCursor, double outputRate,
                SampleRef& sample, const VoiceStartParams& p);

// The slot a new voice takes: the first free one, else the one at the steal cursor, which
// then moves on (it moves only when a slot is stolen).
int chooseVoiceSlot(ActiveSampleVoice* pool, int poolSize, int& stealCursor);

// Onset trimming of live notes: the start moved to 4 frames before the first frame, within
// 2200 frames, whose left value reaches 0.015 in magnitude; start itself when there is none.
int trimOnset(const float* left, int frames, int start);

// The automatic sustain loop for a long gate: both ends on upward zero crossings of left,
// within about 48 % .. 88 % of endFrame. False (outputs untouched) when none fits.
// left must hold at least endFrame values.
bool findAutomaticLoop(const float* left, int start, int endFrame, int& loopStart, int& loopEnd);

}  // namespace veldrun
