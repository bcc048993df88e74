#include "banks/Sf2Presets.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "banks/Sf2Modulators.h"
#include "base/SoundFontKeys.h"
#include "base/Text.h"

namespace veldrun {

namespace {

int32_t signedAmount(const Sf2Gen& g) { return static_cast<int16_t>(g.genAmount); }
int32_t rangeLow(const Sf2Gen& g) { return g.genAmount & 127; }
int32_t rangeHigh(const Sf2Gen& g) { return (g.genAmount >> 8) & 127; }

using GeneratorValues = std::array<int32_t, kSoundFontGeneratorCount>;

// Generators that only an instrument zone may hold: the preset level ignores them.
bool instrumentOnly(uint16_t oper) {
    switch (oper) {
        case sfgen::kStartAddrsOffset:
        case sfgen::kEndAddrsOffset:
        case sfgen::kStartloopAddrsOffset:
        case sfgen::kEndloopAddrsOffset:
        case sfgen::kStartAddrsCoarseOffset:
        case sfgen::kEndAddrsCoarseOffset:
        case sfgen::kStartloopAddrsCoarseOffset:
        case sfgen::kKeynum:
        case sfgen::kVelocity:
        case sfgen::kEndloopAddrsCoarseOffset:
        case sfgen::kSampleModes:
        case sfgen::kExclusiveClass:
        case sfgen::kOverridingRootKey:
            return true;
        default: return false;
    }
}

// One level's zone: its generator values (a global zone's are the defaults of the local
// zones of its level), its ranges and its modulators.
struct ZoneLevel {
    GeneratorValues gens{};
    int32_t keyLow = 0, keyHigh = 127, velLow = 1, velHigh = 127;
    int32_t link = -1;  // instrument (preset level) or sample (instrument level); -1 none
    std::vector<Sf2Mod> mods;
};

// Generators [bags[b].wGenNdx, bags[b + 1].wGenNdx) cut at the end of gens; the caller
// has checked that b + 1 is in bags.
template <typename Apply>
void forEachGenerator(const std::vector<Sf2Bag>& bags, size_t b, const std::vector<Sf2Gen>& gens,
                      Apply apply) {
    const size_t end = std::min<size_t>(bags[b + 1].wGenNdx, gens.size());
    for (size_t g = bags[b].wGenNdx; g < end; ++g) apply(gens[g]);
}

// The modulators of bag b appended to out, cut at the end of mods.
void appendModulators(const std::vector<Sf2Bag>& bags, size_t b, const std::vector<Sf2Mod>& mods,
                      std::vector<Sf2Mod>& out) {
    const size_t end = std::min<size_t>(bags[b + 1].wModNdx, mods.size());
    for (size_t m = bags[b].wModNdx; m < end && out.size() < kMaxSoundFontModulators; ++m)
        out.push_back(mods[m]);
}

// Reads bag b over `level` (a copy of the level's global zone). linkOper is the generator
// that ends the zone (instrument or sampleID); the preset level skips instrument-only ones.
void readZone(const std::vector<Sf2Bag>& bags, size_t b, const std::vector<Sf2Gen>& gens,
              const std::vector<Sf2Mod>& mods, uint16_t linkOper, ZoneLevel& level) {
    level.link = -1;
    level.mods.clear();
    const bool preset = linkOper == sfgen::kInstrument;
    forEachGenerator(bags, b, gens, [&](const Sf2Gen& g) {
        const uint16_t oper = g.sfGenOper;
        if (oper == linkOper) level.link = g.genAmount;
        else if (oper == sfgen::kKeyRange) level.keyLow = rangeLow(g), level.keyHigh = rangeHigh(g);
        else if (oper == sfgen::kVelRange) level.velLow = rangeLow(g), level.velHigh = rangeHigh(g);
        else if (oper < kSoundFontGeneratorCount && !(preset && instrumentOnly(oper)) &&
                 oper != sfgen::kInstrument && oper != sfgen::kSampleId)
            level.gens[oper] = signedAmount(g);
    });
    appendModulators(bags, b, mods, level.mods);
}

int16_t toInt16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// Sample-relative frame from a base point and a fine and coarse (32768 points) offset, kept
// to 0..length.
// A header may declare up to 2^32 points; such a sample is refused when it is read, but its
// zone's bounds must still fit an int32_t here.
int32_t offsetFrame(int64_t base, int32_t fine, int32_t coarse, int64_t length) {
    const int64_t top = std::min<int64_t>(length, INT32_MAX);
    return static_cast<int32_t>(std::clamp<int64_t>(base + fine + int64_t{coarse} * 32768, 0, top));
}

SampleZone makeZone(const ZoneLevel& inst, const std::vector<Sf2Mod>& instMods,
                    const ZoneLevel& preset, const std::vector<Sf2Mod>& presetMods,
                    const Sf2Shdr& h, int bankIndex) {
    auto params = std::make_shared<SoundFontParams>();
    for (int i = 0; i < kSoundFontGeneratorCount; ++i)
        params->generators[static_cast<size_t>(i)] =
            toInt16(int64_t{inst.gens[static_cast<size_t>(i)]} + preset.gens[static_cast<size_t>(i)]);
    params->pitchCorrectionCents = h.chPitchCorrection;
    setDefaultModulators(*params);
    overlayModulators(*params, instMods);
    addPresetModulators(*params, presetMods);
    const auto& g = params->generators;

    SampleZone zone;
    zone.sample = sf2SampleText(bankIndex, inst.link);
    const int32_t root = g[sfgen::kOverridingRootKey];
    zone.rootKey = root >= 0 && root <= 127 ? root : (h.byOriginalPitch <= 127 ? h.byOriginalPitch : 60);
    zone.keyLow = std::max(inst.keyLow, preset.keyLow);
    zone.keyHigh = std::min(inst.keyHigh, preset.keyHigh);
    zone.velocityLow = std::max(inst.velLow, preset.velLow);
    zone.velocityHigh = std::min(inst.velHigh, preset.velHigh);
    // 0.04 dB per centibel of attenuation, as the engine has always voiced SoundFonts.
    zone.gainDb = std::clamp(-0.04f * static_cast<float>(g[sfgen::kInitialAttenuation]), -36.0f, 6.0f);
    zone.tuningSemitones = static_cast<float>(g[sfgen::kCoarseTune]) +
                           static_cast<float>(g[sfgen::kFineTune] + h.chPitchCorrection) / 100.0f;
    // Pan in tenths of a percent: 500 is hard right.
    zone.pan = std::clamp(static_cast<float>(g[sfgen::kPan]) / 500.0f, -1.0f, 1.0f);

    // Play and loop bounds: the header's, moved by the zone's address offsets, within the
    // sample (its frames are the header's start to end).
    const int64_t length = int64_t{h.dwEnd} - h.dwStart;
    zone.sampleStart = offsetFrame(0, g[sfgen::kStartAddrsOffset], g[sfgen::kStartAddrsCoarseOffset], length);
    zone.sampleEnd = offsetFrame(length, g[sfgen::kEndAddrsOffset], g[sfgen::kEndAddrsCoarseOffset], length);
    const int32_t loopStart =
        offsetFrame(int64_t{h.dwStartloop} - h.dwStart, g[sfgen::kStartloopAddrsOffset],
                    g[sfgen::kStartloopAddrsCoarseOffset], length);
    const int32_t loopEnd =
        offsetFrame(int64_t{h.dwEndloop} - h.dwStart, g[sfgen::kEndloopAddrsOffset],
                    g[sfgen::kEndloopAddrsCoarseOffset], length);
    // Loop only for looping sample modes (1 and 3) and a loop of more than 8 points that
    // lies inside the sample.
    const bool loops = (g[sfgen::kSampleModes] & 1) != 0 && int64_t{loopEnd} > int64_t{loopStart} + 8 &&
                       h.dwStartloop >= h.dwStart && h.dwEndloop <= h.dwEnd;
    zone.loopStart = loops ? loopStart : 0;
    zone.loopEnd = loops ? loopEnd : 0;
    zone.keyTracking = std::clamp(static_cast<float>(g[sfgen::kScaleTuning]) / 100.0f, 0.0f, 1.2f);
    zone.exclusiveGroup = std::max<int32_t>(0, g[sfgen::kExclusiveClass]);
    zone.soundFont = true;
    zone.soundFontParams = std::move(params);
    return zone;
}

void walkInstrument(const Sf2Tables& t, const std::vector<Sf2Shdr>& samples, size_t firstBag,
                    size_t endBag, const ZoneLevel& preset, int bankIndex,
                    std::vector<SampleZone>* zones, Sf2ZoneAllowance& allowance) {
    ZoneLevel global;
    global.gens = {};
    const auto defaults = soundFontDefaultGenerators();
    std::copy(defaults.begin(), defaults.end(), global.gens.begin());
    std::vector<Sf2Mod> globalMods;
    ZoneLevel z;
    std::vector<Sf2Mod> mods;
    for (size_t k = firstBag; k < endBag && k + 1 < t.instrumentBags.size(); ++k) {
        z = global;
        readZone(t.instrumentBags, k, t.instrumentGens, t.instrumentMods, sfgen::kSampleId, z);
        if (z.link < 0) {
            if (k == firstBag) {  // the global zone: the defaults of the instrument's zones
                global = z;
                globalMods = z.mods;
            }
            continue;
        }
        const size_t s = static_cast<size_t>(z.link);
        if (s >= samples.size()) continue;
        const Sf2Shdr& h = samples[s];
        if (h.sfSampleType & 0x8000) continue;                       // ROM sample
        if (uint64_t{h.dwEnd} <= uint64_t{h.dwStart} + 4) continue;  // 4 points or fewer
        if (std::max(z.keyLow, preset.keyLow) > std::min(z.keyHigh, preset.keyHigh)) continue;
        if (std::max(z.velLow, preset.velLow) > std::min(z.velHigh, preset.velHigh)) continue;
        if (allowance.left == 0) {
            allowance.exceeded = true;
            return;
        }
        --allowance.left;
        if (!zones) continue;
        // A local zone's modulators supersede its global zone's identical ones.
        mods = globalMods;
        mods.insert(mods.end(), z.mods.begin(), z.mods.end());
        zones->push_back(makeZone(z, mods, preset, preset.mods, h, bankIndex));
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
    ZoneLevel global;  // preset values are offsets: 0 unless a zone says
    ZoneLevel l;
    for (size_t j = firstBag; j < endBag && j + 1 < t.presetBags.size() && !allowance.exceeded;
         ++j) {
        const std::vector<Sf2Mod> globalMods = global.mods;
        l = global;
        readZone(t.presetBags, j, t.presetGens, t.presetMods, sfgen::kInstrument, l);
        if (l.link < 0) {
            if (j == firstBag) global = l;  // the preset's global zone
            continue;
        }
        // A local zone's modulators follow its global zone's; identical ones replace them
        // before the preset's list is added to the instrument's.
        std::vector<Sf2Mod> presetMods = globalMods;
        for (const Sf2Mod& m : l.mods) {
            auto same = std::find_if(presetMods.begin(), presetMods.end(), [&](const Sf2Mod& o) {
                return o.sfModSrcOper == m.sfModSrcOper && o.sfModDestOper == m.sfModDestOper &&
                       o.sfModAmtSrcOper == m.sfModAmtSrcOper;
            });
            if (same != presetMods.end()) *same = m;
            else presetMods.push_back(m);
        }
        l.mods = std::move(presetMods);
        const size_t i = static_cast<size_t>(l.link);
        if (i + 1 >= t.instruments.size()) continue;  // the terminal record is no instrument
        const size_t instFirst = t.instruments[i].wInstBagNdx;
        const size_t instEnd = t.instruments[i + 1].wInstBagNdx;
        if (instFirst >= instEnd) continue;
        walkInstrument(t, samples, instFirst, instEnd, l, bankIndex, zones, allowance);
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
        regs.push_back({sf2PresetKey(preset.wBank, preset.wPreset), zones, true});
        if (preset.wBank == 128) regs.push_back({sf2DrumNameKey(nameKey), std::move(zones), true});
        else if (preset.wBank == 0) regs.push_back({sf2MelodicNameKey(nameKey), std::move(zones), true});
        else regs.push_back({sf2MelodicNameKey(nameKey), std::move(zones), false});  // never replaces bank 0's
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
