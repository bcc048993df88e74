#pragma once
// Audio path: the voice pool and the start of one voice.
#include <algorithm>
#include <cstdint>

#include "base/DecodedSampleBuffer.h"
#include "base/VoiceStart.h"
#include "render/ActiveSampleVoice.h"

namespace veldrun {


// Frames a voice may read: the declared count, never more than either array holds, so a
// malformed buffer cannot make a voice read outside it.
inline int usableFrames(const DecodedSampleBuffer& s) {
    const int64_t held = static_cast<int64_t>(std::min(s.left.size(), s.right.size()));
    return static_cast<int>(std::min<int64_t>(s.frames, held));
}

// Under the engine mutex (command or audio thread): starts one voice in pool[0..poolSize).
// outputRate is the output sample rate in Hz. The voices one note starts (its SoundFont
// zones) share a non-zero noteStartId: they never choke or fade each other; 0 joins nothing.
// On success the sample is swapped into the slot (sample then holds the slot's previous one,
// or nothing) and true is returned; a refused start leaves the pool and the sample untouched.
// Allocates and frees nothing.
bool startVoice(ActiveSampleVoice* pool, int poolSize, int& stealCursor, double outputRate,
                SampleRef& sample, const VoiceStart& p, uint64_t noteStartId);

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
