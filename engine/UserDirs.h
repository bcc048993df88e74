#pragma once
// The user's folders as the desktop names them: XDG base folders from the environment, and
// the Documents folder, which desktops localise ("Dokumente", "Documenti"), from
// xdg-user-dir.
#include <chrono>
#include <string>

namespace veldrun {

// How long xdg-user-dir may take before it is given up (and killed).
constexpr std::chrono::milliseconds kUserDirBound{1000};

// The Documents folder xdg-user-dir names, when it names one other than home itself and
// that folder exists; empty otherwise (no xdg-user-dir, no answer within kUserDirBound).
// Runs the program directly, without a shell, and reads at most a few KiB of its output.
std::string localisedDocumentsDir(const char* home);

// An XDG base folder: value when it is an absolute path (the XDG rules ignore a relative
// one), else home + fallback ("/.config", "/.local/share"); empty without home.
std::string xdgBaseDir(const char* value, const char* home, const std::string& fallback);

}  // namespace veldrun
