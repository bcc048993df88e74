/*
 * Gathers font paths recursively into one list, then sorts it and hands the paths out, so
 * onSoundFont runs only after the folders are closed. Unreadable folders are reported during the
 * walk itself. The cap counts fonts in the order the walk meets them, before the sort.
 */
#include "banks/Sf2Scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/Limits.h"
#include "base/Text.h"

namespace veldrun {

bool hasSoundFontExtension(const std::string& name) {
    // At least one character must precede the extension: "a.sf2" has 5 bytes, a bare ".sf2" only
    // 4.
    if (name.size() < 5) return false;
    const std::string extension = toLowerStr(name.substr(name.size() - 4));
    return extension == ".sf2" || extension == ".sf3";
}

namespace {

void collectSoundFonts(const std::string& folder, int depth, std::vector<std::string>& found,
                       size_t& leftOut,
                       const std::function<void(const std::string&)>& onUnreadableFolder) {
    // The depth limit also ends loops of symbolic links between folders.
    if (depth > kSf2ScanMaxDepth || folder.empty()) return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        if (onUnreadableFolder) onUnreadableFolder(folder);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // stat follows symbolic links, so a dangling link fails here and is skipped.
        if (::stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // From depth 0, a folder at depth 4 returns before opendir, so it is not reported as
            // unreadable.
            collectSoundFonts(path, depth + 1, found, leftOut, onUnreadableFolder);
        } else if (hasSoundFontExtension(name)) {
            // Past the cap the walk goes on, only counting.
            if (found.size() < veldrun::kMaxScannedSoundFonts) found.push_back(path);
            else ++leftOut;
        }
    }
    ::closedir(dir);
}

}  // namespace

size_t scanSf2Dir(const std::string& folder, int depth,
                  const std::function<void(const std::string&)>& onSoundFont,
                  const std::function<void(const std::string&)>& onUnreadableFolder) {
    std::vector<std::string> found;
    size_t leftOut = 0;
    collectSoundFonts(folder, depth, found, leftOut, onUnreadableFolder);
    std::sort(found.begin(), found.end());
    for (const std::string& path : found) onSoundFont(path);
    return leftOut;
}

}  // namespace veldrun
