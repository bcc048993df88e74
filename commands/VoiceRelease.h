#pragma once
// Shortening a sounding voice's gate so its release begins now (note-offs).
#include "render/ActiveSampleVoice.h"

namespace veldrun {

// A note-off never releases a voice earlier than this after its start (seconds).
constexpr double kMinNoteOffGateSec = 0.012;
// Live keyboard voices (channels 1 and 2) release within at most this (seconds).
constexpr double kLiveReleaseCapSec = 0.075;

// Gate cut to max(elapsed, 12 ms) when that is shorter; the release cap when shortRelease.
inline void releaseVoiceNow(ActiveSampleVoice& voice, bool shortRelease) {
    const double cut = voice.elapsedSec > kMinNoteOffGateSec ? voice.elapsedSec : kMinNoteOffGateSec;
    if (voice.durationSec > cut) voice.durationSec = cut;
    if (shortRelease && voice.releaseSec > kLiveReleaseCapSec) voice.releaseSec = kLiveReleaseCapSec;
}

}  // namespace veldrun
