/*
 * Wraps the file system calls of the voice library and words the message for a folder without
 * voices. Failures come back as false or as text, so callers decide what to report.
 */
#include "library/LibraryFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/RegularFile.h"
#include "base/Limits.h"

namespace veldrun {

// lstat does not follow links, so a dangling symbolic link counts as present.
bool pathExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// stat follows links, so a link to a directory counts as one.
bool isDirectoryPath(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Names are appended to what the vector holds, and "." and ".." are among them.
bool listFolderEntries(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
    return true;
}

bool readWholeFile(const std::string& path, std::string& text, std::string& reason) {
    return readRegularFile(path, veldrun::kMaxManifestFileBytes, text, reason);
}

std::string manifestFolderProblem(const std::string& folder, std::size_t manifestCount) {
    if (manifestCount > 0) return {};
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    const std::string named = "manifest folder \"" + folder + "\"" +
                              (error ? "" : " (" + absolute.lexically_normal().string() + ")");
    // Comes before the directory test, which would otherwise report an empty name as a missing
    // folder.
    if (folder.empty()) return "no manifest folder: no voices";
    if (!isDirectoryPath(folder)) return named + " does not exist or is not a folder: no voices";
    return named + " holds no voice manifests: no voices";
}

}  // namespace veldrun
