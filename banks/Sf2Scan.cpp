#include "banks/Sf2Scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include "base/Text.h"

namespace veldrun {

bool hasSoundFontExtension(const std::string& name) {
    if (name.size() < 5) return false;
    const std::string extension = toLowerStr(name.substr(name.size() - 4));
    return extension == ".sf2" || extension == ".sf3";
}

void scanSf2Dir(const std::string& folder, int depth,
                const std::function<void(const std::string&)>& onSoundFont,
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
        if (::stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) scanSf2Dir(path, depth + 1, onSoundFont, onUnreadableFolder);
        else if (hasSoundFontExtension(name)) onSoundFont(path);
    }
    ::closedir(dir);
}

}  // namespace veldrun
