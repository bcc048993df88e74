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
#include "base/VoiceStart.h"
#include "library/VoiceName.h"

namespace veldrun {

// One note of a named voice, as a command, a pattern step or a live key asks for it: the
// record resolution takes.
struct VoiceNoteRequest {
    int32_t channel = 10;      // 1..16; channels 1 and 2 are the live keyboard's parts
    std::string voiceName;     // a manifest voice, or "SF2:bank:preset:name"
    int32_t note = 60;         // MIDI note to play
    int32_t velocity = 100;    // only chooses the zone
    double durationSec = 0.35; // requested gate
    float gain = 1.0f;         // linear factor from the caller
    // The live keyboard's velocity gain: multiplies the gain of manifest zones only, since a
    // SoundFont zone's voice takes its loudness from the velocity through its modulators.
    float velocityGain = 1.0f;
    float panOffset = 0.0f;    // added to the zone's pan
    bool drum = false;
    // Semitones added to the note to find a drum zone: the caller's offset; when that is 0,
    // resolution uses the bank index's offset for the voice (drumOffsetFor).
    int32_t drumOffset = 0;
    // A General MIDI channel's note: even on channels 1 and 2 it gets none of the live
    // keyboard parts' treatment (velocity lift, quick release, onset trim, repeated-key fade).
    bool gmChannel = false;
};

// The drum offset of a request for the read voice name: the caller's when not 0; else, for
// drum use of a name that is no SoundFont reference, the bank index's offset for the name.
int32_t drumOffsetFor(const VoiceName& name, bool drum, int32_t noteOffset,
                      const std::map<std::string, int32_t>& drumNoteOffsetByKey);


// The live parts (channels 1 and 2) play velocities 55..107 raised by 20.
int32_t effectiveVelocity(int32_t channel, int32_t velocity);
// The request's velocity as zones are chosen by: effectiveVelocity, or as sent on a GM channel.
int32_t effectiveVelocity(const VoiceNoteRequest& request);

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

// The zones one note sounds, chosen once: copies, so that a library change while their
// samples are read cannot change the note. request carries the drum offset it was chosen with.
struct VoiceNotePlan {
    VoiceNoteRequest request;
    std::array<SampleZone, kMaxZonesPerNote> zones;
    int count = 0;
};

// The plan of request over zones (chooseZoneIndices); returns its zone count (0: none). A
// zone whose sample text is longer than kMaxSampleTextBytes names no sample and is left out.
int planVoiceNote(const std::vector<SampleZone>& zones, const VoiceNoteRequest& request,
                  VoiceNotePlan& plan);

// How the voice of one zone starts for the request (zoneOfNote left 0). SoundFont zones keep
// the pitch ratio their key asks and play with the SoundFont model for the whole gate the
// request asks; manifest zones are held to two octaves each way.
VoiceStart voiceStartFromZone(const SampleZone& zone, const VoiceNoteRequest& request);

}  // namespace veldrun
