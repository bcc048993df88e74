#include "library/VoiceResolution.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/Text.h"

namespace veldrun {

namespace {

// The note the zone ranges are searched for; 64-bit so that no offset can overflow it.
int64_t effectiveKey(const VoiceNoteRequest& request) {
    return request.drum ? int64_t{request.note} + request.drumOffset : int64_t{request.note};
}

bool keyInZone(const SampleZone& zone, int64_t key) {
    return zone.keyLow <= key && key <= zone.keyHigh;
}

bool velocityInZone(const SampleZone& zone, int32_t velocity) {
    return zone.velocityLow <= velocity && velocity <= zone.velocityHigh;
}

bool sameRanges(const SampleZone& a, const SampleZone& b) {
    return a.keyLow == b.keyLow && a.keyHigh == b.keyHigh && a.velocityLow == b.velocityLow &&
           a.velocityHigh == b.velocityHigh;
}

// Manifest voices are held to two octaves each way.
constexpr double kMinManifestRatio = 0.25;
constexpr double kMaxManifestRatio = 4.0;

// Gate and release (seconds) by the requested duration d, the live channels and drum use.
void gateAndRelease(const VoiceNoteRequest& request, float zoneRelease, double& gate,
                    double& release) {
    const double d = request.durationSec;
    const bool live = request.channel == 1 || request.channel == 2;
    if (d < 1.0) {
        // Short notes: a fixed quick release, gate at most 0.26 s.
        gate = std::min(d, 0.26);
        release = live ? 0.06 : 0.12;
    } else if (live) {
        // Held live keys end crisply whatever the manifest's release.
        gate = request.drum ? 3.2 : d;
        release = std::clamp(static_cast<double>(zoneRelease * 0.3f), 0.035, 0.075);
    } else if (!request.drum) {
        gate = d;
        release = std::clamp(static_cast<double>(zoneRelease), 0.18, 1.2);
    } else {
        gate = 3.2;
        release = 0.25;
    }
}

}  // namespace

int32_t drumOffsetFor(const std::string& voiceName, bool drum, int32_t noteOffset,
                      const std::map<std::string, int32_t>& drumNoteOffsetByKey) {
    if (noteOffset != 0 || !drum) return noteOffset;
    // SoundFont drum kits follow the General MIDI map already.
    if (voiceName.rfind("SF2:", 0) == 0) return 0;
    const auto found = drumNoteOffsetByKey.find(normalizeKey(voiceName));
    return found == drumNoteOffsetByKey.end() ? 0 : found->second;
}

VoiceNoteRequest makeVoiceNoteRequest(int32_t channel, const std::string& voiceName, int32_t note,
                                      int32_t velocity, double durationSec, float gain,
                                      float panOffset, bool drum, int32_t noteOffset,
                                      const std::map<std::string, int32_t>& drumNoteOffsetByKey) {
    VoiceNoteRequest request;
    request.channel = channel;
    request.note = note;
    request.velocity = velocity;
    request.durationSec = durationSec;
    request.gain = gain;
    request.panOffset = panOffset;
    request.drum = drum;
    request.drumOffset = drumOffsetFor(voiceName, drum, noteOffset, drumNoteOffsetByKey);
    return request;
}

int32_t effectiveVelocity(int32_t channel, int32_t velocity) {
    if (channel != 1 && channel != 2) return velocity;
    return std::clamp(velocity, 55, 107) + 20;
}

int chooseZoneIndex(const std::vector<SampleZone>& zones, const VoiceNoteRequest& request) {
    const int64_t key = effectiveKey(request);
    const int32_t velocity = effectiveVelocity(request.channel, request.velocity);
    const int count = static_cast<int>(zones.size());
    for (int i = 0; i < count; ++i)
        if (keyInZone(zones[i], key) && velocityInZone(zones[i], velocity)) return i;
    for (int i = 0; i < count; ++i)
        if (keyInZone(zones[i], key)) return i;
    if (request.drum) return -1;
    // Melodic voices stretch the nearest zone over keys outside every range.
    int best = -1;
    int64_t bestDistance = 9999;
    for (int i = 0; i < count; ++i) {
        const int64_t distance = std::min(std::llabs(int64_t{request.note} - zones[i].keyLow),
                                          std::llabs(int64_t{request.note} - zones[i].keyHigh));
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

int chooseZoneIndices(const std::vector<SampleZone>& zones, const VoiceNoteRequest& request,
                      ZoneIndices& chosen) {
    const int first = chooseZoneIndex(zones, request);
    if (first < 0) return 0;
    chosen[0] = first;
    const SampleZone& firstZone = zones[static_cast<size_t>(first)];
    if (!firstZone.soundFont) return 1;
    // The first zone holding key and velocity, when there is one, is the first zone chosen;
    // the later zones that also hold them join it. Otherwise the fallback zone's partners do.
    const int64_t key = effectiveKey(request);
    const int32_t velocity = effectiveVelocity(request.channel, request.velocity);
    const bool held = keyInZone(firstZone, key) && velocityInZone(firstZone, velocity);
    int count = 1;
    const int total = static_cast<int>(zones.size());
    for (int i = first + 1; i < total && count < veldrun::kMaxZonesPerNote; ++i) {
        const SampleZone& z = zones[static_cast<size_t>(i)];
        const bool joins = held ? keyInZone(z, key) && velocityInZone(z, velocity)
                                : sameRanges(z, firstZone);
        if (joins) chosen[count++] = i;
    }
    return count;
}

void fillEventFromZone(const SampleZone& zone, const VoiceNoteRequest& request, SampleRef sample,
                       SeqPatternEvent& event) {
    // Drums play at the zone's tuning whatever the key. Out of the nearest-zone search the key
    // is the note itself, which effectiveKey gives for melodic use.
    const float keyTracking = request.drum ? 0.0f : zone.keyTracking;
    const float semitones =
        static_cast<float>(effectiveKey(request) - zone.rootKey) * keyTracking +
        zone.tuningSemitones;
    const double ratio = std::pow(2.0, static_cast<double>(semitones) / 12.0);
    const float zoneGain = std::pow(10.0f, zone.gainDb / 20.0f);

    double gate = 0.0;
    double release = 0.0;
    gateAndRelease(request, zone.release, gate, release);
    const bool useLoop = request.durationSec >= 1.0 && !request.drum;

    event.channel = request.channel;
    event.sample = std::move(sample);
    event.pitchRatio =
        zone.soundFont ? ratio : std::clamp(ratio, kMinManifestRatio, kMaxManifestRatio);
    event.wideStepRange = zone.soundFont;
    event.sampleStart = zone.sampleStart;
    event.sampleEnd = zone.sampleEnd;
    event.loopStart = useLoop ? zone.loopStart : 0;
    event.loopEnd = useLoop ? zone.loopEnd : 0;
    event.durationSec = gate;
    event.releaseSec = release;
    // A silent request stays silent whatever the zone's gain (never 0 times infinity).
    event.gain = request.gain > 0.0f ? std::min(zoneGain * request.gain, 1.3f) : 0.0f;
    event.pan = std::clamp(request.panOffset + zone.pan, -1.0f, 1.0f);
    event.exclusiveGroup = zone.exclusiveGroup;
    event.note = request.note;
}

}  // namespace veldrun
