/*
 * Creates a uniquely named folder at construction, resolves relative names below it and deletes
 * the whole tree at destruction. Setup failures throw, so a test stops there.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace veldrun {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "veldrun-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

TempDir::~TempDir() {
    // The overload taking an error code reports failure without a filesystem exception, which must
    // not leave a destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::string TempDir::file(const std::string& relative) const { return root + "/" + relative; }

std::string TempDir::makeDir(const std::string& relative) const {
    const std::string p = file(relative);
    fs::create_directories(p);
    return p;
}

std::string TempDir::writeText(const std::string& relative, const std::string& text) const {
    const std::string p = file(relative);
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + p);
    return p;
}

}  // namespace veldrun
