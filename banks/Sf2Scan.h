#pragma once
// Finding SoundFont files by walking folders (control side: directory I/O).
#include <cstddef>
#include <functional>
#include <string>

namespace veldrun {

// Deepest folder level scanned below the start folder (depth 0).
constexpr int kSf2ScanMaxDepth = 3;

// True when name is at least 5 bytes long and ends in ".sf2" or ".sf3" (SoundFonts with
// compressed samples) in any ASCII letter case.
bool hasSoundFontExtension(const std::string& name);

// Walks folder (at depth) and its sub-folders, following symbolic links, down to
// kSf2ScanMaxDepth; calls onUnreadableFolder with every folder that does not open, then
// onSoundFont with the path of every ".sf2" and ".sf3" file in sorted path order (byte by
// byte), so that the order fonts are read in, and so which font wins a preset, does not
// depend on the order the file system lists them in. Takes the first
// veldrun::kMaxScannedSoundFonts fonts found; returns how many more were left out.
size_t scanSf2Dir(const std::string& folder, int depth,
                  const std::function<void(const std::string&)>& onSoundFont,
                  const std::function<void(const std::string&)>& onUnreadableFolder = {});

}  // namespace veldrun
