#pragma once
// The voice a MIDI bank and program select: a SoundFont preset where a font has one, else the
// n-th voice of the manifest voice list.
#include <string>

namespace veldrun {

class SamplerEngine;

// Under the engine mutex: the voice name for bank:program (0..127 each; drum asks for the
// drum bank's kit). A bank the fonts lack falls back to bank 0 of the same program, a drum
// kit they lack to kit 0 of the drum bank; with no such preset, the program's place in the
// manifest voice list (melodic only). Empty when nothing fits. Bounded: map look-ups only.
std::string voiceForProgramUnlocked(const SamplerEngine& engine, int bank, int program, bool drum);

}  // namespace veldrun
