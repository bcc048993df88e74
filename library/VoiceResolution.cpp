#include "base/Channels.h"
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
    const bool live = isLiveChannel(request.channel) && !request.gmChannel;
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

int32_t drumOffsetFor(const VoiceName& name, bool drum, int32_t noteOffset,
                      const std::map<std::string, int32_t>& drumNoteOffsetByKey) {
    if (noteOffset != 0 || !drum || name.overCap) return noteOffset;
    // SoundFont drum kits follow the General MIDI map already. A reference whose preset is
    // missing plays the manifest its name part picks, without an offset too.
    if (name.sf2.isReference) return 0;
    const auto found = drumNoteOffsetByKey.find(name.manifestKey);
    return found == drumNoteOffsetByKey.end() ? 0 : found->second;
}

int32_t effectiveVelocity(int32_t channel, int32_t velocity) {
    if (!isLiveChannel(channel)) return velocity;
    return std::clamp(velocity, 55, 107) + 20;
}

int32_t effectiveVelocity(const VoiceNoteRequest& request) {
    return request.gmChannel ? request.velocity : effectiveVelocity(request.channel, request.velocity);
}

int chooseZoneIndex(const std::vector<SampleZone>& zones, const VoiceNoteRequest& request) {
    const int64_t key = effectiveKey(request);
    const int32_t velocity = effectiveVelocity(request);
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
    const int32_t velocity = effectiveVelocity(request);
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

int planVoiceNote(const std::vector<SampleZone>& zones, const VoiceNoteRequest& request,
                  VoiceNotePlan& plan) {
    ZoneIndices chosen{};
    const int count = chooseZoneIndices(zones, request, chosen);
    plan.request = request;
    int planned = 0;
    for (int i = 0; i < count; ++i) {
        const SampleZone& zone = zones[static_cast<std::size_t>(chosen[i])];
        // A sample text over the cap names no sample: the zone is left out, as one whose
        // sample cannot load, and never copied (this runs under the engine mutex).
        if (zone.sample.size() > kMaxSampleTextBytes) continue;
        plan.zones[static_cast<std::size_t>(planned++)] = zone;
    }
    plan.count = planned;
    return planned;
}

namespace {

// A SoundFont zone's voice: the key's pitch from the zone's generators (keynum, root key,
// scale tuning, coarse and fine tune, the sample's correction), the gate the request asks,
// the zone's loop whatever the gate (its sample mode decides), the request's gain alone.
VoiceStart soundFontVoiceStart(const SampleZone& zone, const VoiceNoteRequest& request) {
    const SoundFontParams& params = *zone.soundFontParams;
    const auto& g = params.generators;
    const int64_t keynum = g[sfgen::kKeynum];
    const int64_t key = keynum >= 0 && keynum <= 127 ? keynum : effectiveKey(request);
    const double cents = static_cast<double>(key - zone.rootKey) * g[sfgen::kScaleTuning] +
                         g[sfgen::kCoarseTune] * 100.0 + g[sfgen::kFineTune] +
                         params.pitchCorrectionCents;
    VoiceStart start;
    start.channel = request.channel;
    start.pitchRatio = std::exp2(cents / 1200.0);
    start.wideStepRange = true;
    start.sampleStart = zone.sampleStart;
    start.sampleEnd = zone.sampleEnd;
    start.loopStart = zone.loopStart;
    start.loopEnd = zone.loopEnd;
    start.durationSec = request.durationSec;
    start.gain = request.gain > 0.0f ? std::min(request.gain, 1.3f) : 0.0f;
    start.pan = std::clamp(request.panOffset, -1.0f, 1.0f);  // added to the zone's own pan
    start.exclusiveGroup = zone.exclusiveGroup;
    start.note = request.note;
    start.gmChannel = request.gmChannel;
    start.soundFontModel = true;
    start.velocity = std::clamp(request.velocity, 1, 127);
    start.soundFont = params;
    return start;
}

}  // namespace

VoiceStart voiceStartFromZone(const SampleZone& zone, const VoiceNoteRequest& request) {
    if (zone.soundFont && zone.soundFontParams) return soundFontVoiceStart(zone, request);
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

    VoiceStart start;
    start.channel = request.channel;
    start.gmChannel = request.gmChannel;
    start.pitchRatio =
        zone.soundFont ? ratio : std::clamp(ratio, kMinManifestRatio, kMaxManifestRatio);
    start.wideStepRange = zone.soundFont;
    start.sampleStart = zone.sampleStart;
    start.sampleEnd = zone.sampleEnd;
    start.loopStart = useLoop ? zone.loopStart : 0;
    start.loopEnd = useLoop ? zone.loopEnd : 0;
    start.durationSec = gate;
    start.releaseSec = release;
    // A silent request stays silent whatever the zone's gain (never 0 times infinity).
    const float requestGain = request.velocityGain * request.gain;
    start.gain = requestGain > 0.0f ? std::min(zoneGain * requestGain, 1.3f) : 0.0f;
    start.pan = std::clamp(request.panOffset + zone.pan, -1.0f, 1.0f);
    start.exclusiveGroup = zone.exclusiveGroup;
    start.note = request.note;
    return start;
}

}  // namespace veldrun
