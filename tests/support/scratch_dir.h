// Scratch folders for tests that work on real files, and whole-file reads of what they hold.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace qx::testkit {

// A fresh folder below the temporary folder, removed with everything in it at destruction. A
// folder that cannot be made fails the test (path() is then empty).
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qxtest_XXXXXX").string();
    if (mkdtemp(pattern.data())) {
      path_ = pattern;
    } else {
      ADD_FAILURE() << "mkdtemp failed for " << pattern;
    }
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    namespace fs = std::filesystem;
    std::error_code walkError;
    // Entries may have been made read-only, and read-only folders stop the removal: give the
    // owner full access back first. Links are left alone, since changing a link's mode changes
    // its target's, which may lie outside the folder.
    for (auto it = fs::recursive_directory_iterator(path_, walkError);
         !walkError && it != fs::recursive_directory_iterator(); it.increment(walkError)) {
      std::error_code ec;
      if (!it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder's path, or that of `rel` inside it.
  std::string str(const std::string& rel = "") const {
    return rel.empty() ? path_.string() : (path_ / rel).string();
  }
  // The path of `name` inside the folder.
  std::string operator/(const std::string& name) const { return path_.string() + "/" + name; }

 private:
  std::filesystem::path path_;
};

// All bytes of the file at `path`; empty when it cannot be read.
inline std::string readFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qx::testkit
