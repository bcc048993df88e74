#pragma once
// A zone's modulator list: the format's default modulators, superseded by identical ones of
// the instrument (a local zone's supersede its global zone's), then the preset's added on.
#include <vector>

#include "banks/Sf2Records.h"
#include "base/SoundFontParams.h"

namespace veldrun {

// The default modulators a voice has before any file says: velocity to attenuation and to
// filter cutoff, channel pressure and CC1 to vibrato depth, CC7 and CC11 to attenuation,
// CC10 to pan, and the pitch wheel (times its sensitivity) to pitch. CC91 and CC93 are left
// out: the effect sends act per channel strip, not per voice.
void setDefaultModulators(SoundFontParams& params);

// Instrument level: each of mods replaces the modulator of params it is identical to (same
// source, destination and amount source), or is appended while there is room.
void overlayModulators(SoundFontParams& params, const std::vector<Sf2Mod>& mods);

// Preset level: each of mods adds its amount to the identical modulator of params, or is
// appended while there is room.
void addPresetModulators(SoundFontParams& params, const std::vector<Sf2Mod>& mods);

}  // namespace veldrun
