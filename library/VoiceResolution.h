#pragma once
// One note of a voice turned into a playable event: zone choice, pitch, gain, pan, gate and
// release, play and loop bounds.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/SampleZone.h"
#include "base/Limits.h"
#include "base/SeqPatternEvent.h"

namespace veldrun {

struct VoiceNoteRequest {
    int32_t channel = 10;      // 1..16; channels 1 and 2 are the live keyboard's parts
    int32_t note = 60;         // MIDI note to play
    int32_t velocity = 100;    // only chooses the zone
    double durationSec = 0.35; // requested gate
    float gain = 1.0f;         // linear factor from the caller
    float panOffset = 0.0f;    // added to the zone's pan
    bool drum = false;
    int32_t drumOffset = 0;    // semitones added to the note to find a drum zone
};

// The drum offset of a request: the caller's when not 0; else, for drum use of a voice not
// named "SF2:...", the bank index's offset for the voice name.
int32_t drumOffsetFor(const std::string& voiceName, bool drum, int32_t noteOffset,
                      const std::map<std::string, int32_t>& drumNoteOffsetByKey);

// The request for one note of a voice, its drum offset found by drumOffsetFor.
VoiceNoteRequest makeVoiceNoteRequest(int32_t channel, const std::string& voiceName, int32_t note,
                                      int32_t velocity, double durationSec, float gain,
                                      float panOffset, bool drum, int32_t noteOffset,
                                      const std::map<std::string, int32_t>& drumNoteOffsetByKey);

// The live parts (channels 1 and 2) play velocities 55..107 raised by 20.
int32_t effectiveVelocity(int32_t channel, int32_t velocity);

// Index of the zone for the request, or -1: key and velocity match, else key match, else (not
// for drums) the zone whose range ends nearest the note, earliest on a tie.
int chooseZoneIndex(const std::vector<SampleZone>& zones, const VoiceNoteRequest& request);

// Indices of the zones a note sounds, in zone order; returns how many (0: none).
// SoundFont zones: every zone whose key and velocity ranges hold the note, at most
// kMaxZonesPerNote (stereo pairs and layers sound together). When none holds it, the zone
// chooseZoneIndex gives, with the zones that share its key and velocity ranges (its stereo
// partner). Manifest zones: the one zone chooseZoneIndex gives.
using ZoneIndices = std::array<int, veldrun::kMaxZonesPerNote>;
int chooseZoneIndices(const std::vector<SampleZone>& zones, const VoiceNoteRequest& request,
                      ZoneIndices& chosen);

// Fills every member but `tick`, `zoneOfNote` and `stepSerial` from the zone and its decoded
// sample. SoundFont zones keep the pitch ratio their key asks; manifest zones are held to
// two octaves each way.
void fillEventFromZone(const SampleZone& zone, const VoiceNoteRequest& request, SampleRef sample,
                       SeqPatternEvent& event);

}  // namespace veldrun
