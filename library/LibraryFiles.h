#pragma once
// The voice library's file access, kept apart from the scanning and indexing so that the
// reading can move out of the engine mutex without touching the algorithms.
#include <string>
#include <vector>

namespace veldrun {

// True when something (of any kind) is at path.
bool pathExists(const std::string& path);
// True when path exists and is a directory.
bool isDirectoryPath(const std::string& path);
// The entry names of a folder in the order the listing returns them; false when it cannot be
// opened.
bool listFolderEntries(const std::string& folder, std::vector<std::string>& names);
// The whole file as bytes; false with a reason when it is not a regular file, holds more than
// veldrun::kMaxManifestFileBytes, or cannot be read.
bool readWholeFile(const std::string& path, std::string& text, std::string& reason);

// What a user should know about a manifest folder that gives no voices, naming it with its
// absolute path (relative folders resolve against the working directory; "~" is not
// expanded); empty when it holds manifests.
std::string manifestFolderProblem(const std::string& folder, std::size_t manifestCount);

}  // namespace veldrun
