#pragma once
// Ogg Vorbis streams encoded through libvorbisenc, for compressed SoundFont samples.
#include <string>
#include <vector>

namespace veldrun {

// One mono Ogg Vorbis stream (variable bit rate at quality -0.1..1) of values (nominally
// -1..1) at sampleRate Hz; its last page carries the exact length. Empty when the encoder
// refuses the settings.
std::string encodeVorbisMono(const std::vector<float>& values, long sampleRate,
                             float quality = 0.6f);

}  // namespace veldrun
