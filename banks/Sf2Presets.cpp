#include "banks/Sf2Presets.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/Text.h"

namespace veldrun {

namespace {

enum Generator : uint16_t {
    kPan = 17,
    kInstrument = 41,
    kKeyRange = 43,
    kVelRange = 44,
    kInitialAttenuation = 48,
    kCoarseTune = 51,
    kFineTune = 52,
    kSampleId = 53,
    kSampleModes = 54,
    kScaleTuning = 56,
    kExclusiveClass = 57,
    kOverridingRootKey = 58,
};

int32_t signedAmount(const Sf2Gen& g) { return static_cast<int16_t>(g.genAmount); }
int32_t rangeLow(const Sf2Gen& g) { return g.genAmount & 127; }
int32_t rangeHigh(const Sf2Gen& g) { return (g.genAmount >> 8) & 127; }

// Preset-level values. Pan, attenuation and tuning add up over the generators of a bag,
// so they are kept wide enough that no file can overflow them.
struct PresetLevel {
    int32_t keyLow = 0, keyHigh = 127, velLow = 1, velHigh = 127;
    int64_t pan = 0, attenuation = 0, coarse = 0, fine = 0;
};

// Instrument-level values of one zone; the first five are what an instrument global
// zone passes on to the other zones of its instrument.
struct InstrumentLevel {
    int32_t coarse = 0, fine = 0, scaleTuning = 100, sampleModes = 0, attenuation = 0;
    int32_t keyLow = 0, keyHigh = 127, velLow = 1, velHigh = 127;
    int32_t pan = 0, exclusiveClass = 0;
    int32_t sampleId = -1;  // -1: no sample generator
    int32_t rootKey = -1;   // -1: no overriding root key
};

// A frame distance from the file, or the member's default when it does not fit.
int32_t frameOffset(uint32_t from, uint32_t to) {
    const uint32_t d = to - from;
    return d > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? 0
                                                                          : static_cast<int32_t>(d);
}

SampleZone makeZone(const InstrumentLevel& z, const PresetLevel& l, const Sf2Phdr& preset,
                      const Sf2Shdr& h, int bankIndex) {
    SampleZone zone;
    zone.sample = "@SF2:" + std::to_string(bankIndex) + ":" + std::to_string(z.sampleId);
    zone.rootKey = z.rootKey >= 0 ? z.rootKey : (h.byOriginalPitch <= 127 ? h.byOriginalPitch : 60);
    zone.keyLow = std::max(z.keyLow, l.keyLow);
    zone.keyHigh = std::min(z.keyHigh, l.keyHigh);
    zone.velocityLow = std::max(z.velLow, l.velLow);
    zone.velocityHigh = std::min(z.velHigh, l.velHigh);
    // 0.04 dB per centibel of attenuation, as the engine has always voiced SoundFonts.
    zone.gainDb = std::clamp(-0.04f * static_cast<float>(z.attenuation + l.attenuation), -36.0f,
                             6.0f);
    zone.tuningSemitones =
        static_cast<float>(z.coarse + l.coarse) +
        static_cast<float>(z.fine + l.fine + h.chPitchCorrection) / 100.0f;
    // Pan in tenths of a percent: 500 is hard right.
    zone.pan = std::clamp(static_cast<float>(z.pan + l.pan) / 500.0f, -1.0f, 1.0f);
    zone.sampleStart = 0;
    zone.sampleEnd = frameOffset(h.dwStart, h.dwEnd);
    // Loop only for looping sample modes (1 and 3) and a loop of more than 8 points that
    // lies inside the sample. Compared in 64 bits so that no bound wraps around.
    const bool loops = (z.sampleModes & 1) != 0 &&
                       uint64_t{h.dwEndloop} > uint64_t{h.dwStartloop} + 8 &&
                       h.dwStartloop >= h.dwStart && h.dwEndloop <= h.dwEnd;
    zone.loopStart = loops ? frameOffset(h.dwStart, h.dwStartloop) : 0;
    zone.loopEnd = loops ? frameOffset(h.dwStart, h.dwEndloop) : 0;
    zone.keyTracking = std::clamp(static_cast<float>(z.scaleTuning) / 100.0f, 0.0f, 1.2f);
    zone.exclusiveGroup = z.exclusiveClass;
    zone.release = preset.wBank == 128 ? 0.30f : 0.38f;
    zone.soundFont = true;
    return zone;
}

// Generators [bags[b].wGenNdx, bags[b + 1].wGenNdx) cut at the end of gens; the caller
// has checked that b + 1 is in bags.
template <typename Apply>
void forEachGenerator(const std::vector<Sf2Bag>& bags, size_t b, const std::vector<Sf2Gen>& gens,
                      Apply apply) {
    const size_t end = std::min<size_t>(bags[b + 1].wGenNdx, gens.size());
    for (size_t g = bags[b].wGenNdx; g < end; ++g) apply(gens[g]);
}

void walkInstrument(const Sf2Tables& t, const std::vector<Sf2Shdr>& samples, size_t firstBag,
                    size_t endBag, const PresetLevel& l, const Sf2Phdr& preset, int bankIndex,
                    std::vector<SampleZone>* zones, Sf2ZoneAllowance& allowance) {
    InstrumentLevel global;
    for (size_t k = firstBag; k < endBag && k + 1 < t.instrumentBags.size(); ++k) {
        InstrumentLevel z;
        z.coarse = global.coarse;
        z.fine = global.fine;
        z.scaleTuning = global.scaleTuning;
        z.sampleModes = global.sampleModes;
        z.attenuation = global.attenuation;
        forEachGenerator(t.instrumentBags, k, t.instrumentGens, [&](const Sf2Gen& g) {
            switch (g.sfGenOper) {
                case kPan: z.pan = signedAmount(g); break;
                case kKeyRange: z.keyLow = rangeLow(g), z.keyHigh = rangeHigh(g); break;
                case kVelRange: z.velLow = rangeLow(g), z.velHigh = rangeHigh(g); break;
                case kInitialAttenuation: z.attenuation = signedAmount(g); break;
                case kCoarseTune: z.coarse = signedAmount(g); break;
                case kFineTune: z.fine = signedAmount(g); break;
                case kSampleId: z.sampleId = g.genAmount; break;
                case kSampleModes: z.sampleModes = g.genAmount; break;
                case kScaleTuning: z.scaleTuning = signedAmount(g); break;
                case kExclusiveClass: z.exclusiveClass = g.genAmount; break;
                case kOverridingRootKey:
                    if (g.genAmount < 128) z.rootKey = g.genAmount;
                    break;
                default: break;
            }
        });
        if (z.sampleId < 0) {
            if (k == firstBag) {  // the instrument's global zone passes on tuning, modes, level
                global.coarse = z.coarse;
                global.fine = z.fine;
                global.scaleTuning = z.scaleTuning;
                global.sampleModes = z.sampleModes;
                global.attenuation = z.attenuation;
            }
            continue;
        }
        const size_t s = static_cast<size_t>(z.sampleId);
        if (s >= samples.size()) continue;
        const Sf2Shdr& h = samples[s];
        if (h.sfSampleType & 0x8000) continue;                       // ROM sample
        if (uint64_t{h.dwEnd} <= uint64_t{h.dwStart} + 4) continue;  // 4 points or fewer
        if (std::max(z.keyLow, l.keyLow) > std::min(z.keyHigh, l.keyHigh)) continue;
        if (std::max(z.velLow, l.velLow) > std::min(z.velHigh, l.velHigh)) continue;
        if (allowance.left == 0) {
            allowance.exceeded = true;
            return;
        }
        --allowance.left;
        if (zones) zones->push_back(makeZone(z, l, preset, h, bankIndex));
    }
}

// Walks the zones of preset record presetIndex, appending them to zones, or only counting
// them against allowance when zones is nullptr.
void walkPreset(const Sf2Tables& t, const std::vector<Sf2Shdr>& samples, size_t presetIndex,
                int bankIndex, Sf2ZoneAllowance& allowance, std::vector<SampleZone>* zones) {
    if (presetIndex + 1 >= t.presets.size()) return;
    const Sf2Phdr& preset = t.presets[presetIndex];
    const size_t firstBag = preset.wPresetBagNdx;
    const size_t endBag = t.presets[presetIndex + 1].wPresetBagNdx;
    PresetLevel global;
    for (size_t j = firstBag; j < endBag && j + 1 < t.presetBags.size() && !allowance.exceeded;
         ++j) {
        PresetLevel l = global;
        int32_t instrument = -1;
        forEachGenerator(t.presetBags, j, t.presetGens, [&](const Sf2Gen& g) {
            switch (g.sfGenOper) {
                case kPan: l.pan += signedAmount(g); break;
                case kInstrument: instrument = g.genAmount; break;
                case kKeyRange: l.keyLow = rangeLow(g), l.keyHigh = rangeHigh(g); break;
                case kVelRange: l.velLow = rangeLow(g), l.velHigh = rangeHigh(g); break;
                case kInitialAttenuation: l.attenuation += signedAmount(g); break;
                case kCoarseTune: l.coarse += signedAmount(g); break;
                case kFineTune: l.fine += signedAmount(g); break;
                default: break;
            }
        });
        if (instrument < 0) {
            if (j == firstBag) global = l;  // the preset's global zone
            continue;
        }
        const size_t i = static_cast<size_t>(instrument);
        if (i + 1 >= t.instruments.size()) continue;  // the terminal record is no instrument
        const size_t instFirst = t.instruments[i].wInstBagNdx;
        const size_t instEnd = t.instruments[i + 1].wInstBagNdx;
        if (instFirst >= instEnd) continue;
        walkInstrument(t, samples, instFirst, instEnd, l, preset, bankIndex, zones, allowance);
    }
}

// Whether the presets flattenSf2Presets registers hold more than maxZones zones, counted
// without making one.
bool tooManyZones(const Sf2Tables& tables, const std::vector<Sf2Shdr>& samples,
                  size_t maxZones) {
    Sf2ZoneAllowance allowance{maxZones};
    for (size_t p = 0; p + 1 < tables.presets.size() && !allowance.exceeded; ++p) {
        const std::string name = sf2PresetName(tables.presets[p]);
        if (!name.empty() && name != "EOP") walkPreset(tables, samples, p, 0, allowance, nullptr);
    }
    return allowance.exceeded;
}

}  // namespace

std::vector<SampleZone> flattenSf2Preset(const Sf2Tables& t, const std::vector<Sf2Shdr>& samples,
                                           size_t presetIndex, int bankIndex,
                                           Sf2ZoneAllowance& allowance) {
    std::vector<SampleZone> zones;
    walkPreset(t, samples, presetIndex, bankIndex, allowance, &zones);
    return zones;
}

std::string sf2PresetName(const Sf2Phdr& preset) {
    const auto& raw = preset.achPresetName;
    const auto nul = std::find(raw.begin(), raw.end(), '\0');
    return trimStr(std::string(raw.begin(), nul));
}

Sf2PresetFlattening flattenSf2Presets(const Sf2Tables& tables, const std::vector<Sf2Shdr>& samples,
                                      int bankIndex, size_t maxZones) {
    Sf2PresetFlattening out;
    // Counted first, so that a font over the cap is refused before any zone is made.
    if (tooManyZones(tables, samples, maxZones)) {
        out.refusal = "more than " + std::to_string(maxZones) + " zones";
        return out;
    }
    Sf2ZoneAllowance allowance{maxZones};  // the count above leaves enough for every zone
    for (size_t p = 0; p + 1 < tables.presets.size(); ++p) {
        const Sf2Phdr& preset = tables.presets[p];
        const std::string name = sf2PresetName(preset);
        if (name.empty() || name == "EOP") continue;
        std::vector<SampleZone> zones = flattenSf2Preset(tables, samples, p, bankIndex, allowance);
        if (zones.empty()) continue;
        const std::string nameKey = normalizeKey(name);
        auto& regs = out.registrations;
        regs.push_back({"sf2_" + std::to_string(preset.wBank) + "_" + std::to_string(preset.wPreset),
                        zones, true});
        if (preset.wBank == 128) regs.push_back({"sf2_drum_" + nameKey, std::move(zones), true});
        else if (preset.wBank == 0) regs.push_back({"sf2_mel_" + nameKey, std::move(zones), true});
        else regs.push_back({"sf2_mel_" + nameKey, std::move(zones), false});  // never replaces bank 0's
    }
    return out;
}

void applySf2Presets(std::vector<Sf2PresetRegistration>&& registrations,
                     std::map<std::string, std::vector<SampleZone>>& presetZones,
                     std::vector<std::vector<SampleZone>>& replaced) {
    for (Sf2PresetRegistration& r : registrations) {
        const auto [entry, added] = presetZones.try_emplace(r.key);
        if (added) {
            entry->second = std::move(r.zones);
        } else if (r.replaces) {
            replaced.push_back(std::move(entry->second));
            entry->second = std::move(r.zones);
        }
    }
}

}  // namespace veldrun
