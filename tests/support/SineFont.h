#pragma once
// A SoundFont whose presets are looped sines, so that what plays can be told by its pitch:
// bank 0 program 0 sounds the key's pitch, bank 0 program 5 an octave above it, and the drum
// bank's kit 0 440 Hz on every key (a drum zone does not follow the key).
#include <string>

namespace veldrun {

// Writes the font to path; false when it cannot be written.
bool writeSineFont(const std::string& path);

}  // namespace veldrun
