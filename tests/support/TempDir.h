#pragma once
// A temporary folder for one test, removed with everything in it at destruction.
#include <string>

namespace veldrun {

struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Absolute path of the folder, without a trailing "/".
    const std::string& path() const { return root; }
    // root + "/" + relative.
    std::string file(const std::string& relative) const;
    // Creates root/relative and every missing folder above it; returns its path.
    std::string makeDir(const std::string& relative) const;
    // Writes text (bytes as they are) to root/relative, creating missing folders; returns its path.
    std::string writeText(const std::string& relative, const std::string& text) const;

    std::string root;
};

}  // namespace veldrun
