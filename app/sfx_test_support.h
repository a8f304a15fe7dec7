// Test helpers of the front end and of the end-to-end tests: scratch folders, the current
// directory kept across a test, and self-extractor files made from a stub image and a payload
// written with PayloadWriter.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "payload/payload_writer.h"
#include "platform/platform.h"

namespace qx::testing {

// A fresh folder below the temporary folder, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/qxfe_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~ScratchDir() {
    std::error_code ec;
    // Entries may have been made read-only; give the owner write access back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Restores the current directory at the end of a scope (the extraction run changes it).
class CwdGuard {
 public:
  CwdGuard() { platform::getCurrentDirectory(&saved_); }
  ~CwdGuard() { platform::setCurrentDirectory(saved_.c_str()); }
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::string saved_;
};

// One entry of a fixture payload: a directory when `isDir`, else a file with `data`.
struct FixtureEntry {
  std::string name;
  std::string data;
  bool isDir = false;
  uint32_t attributes = platform::kAttrArchive;
};

// 2023-11-14 22:13:20 UTC as a FILETIME.
constexpr uint64_t kFixtureTime = platform::kFileTimeUnixEpoch + 1700000000ull * 10000000ull;

// The bytes of a payload with `args` and `entries`, encrypted under `password` when it is not
// empty; `withEndRecord` false leaves the end record off (a damaged payload).
inline std::vector<uint8_t> makePayload(const std::vector<PayloadArgument>& args,
                                        const std::vector<FixtureEntry>& entries,
                                        const std::string& password = "",
                                        bool withEndRecord = true) {
  PayloadWriter w;
  ZeeChunkCompressor compressor;
  w.setCompressor(&compressor);
  if (!password.empty()) w.setPassword(password.c_str(), 128);
  w.writeStart(args, nullptr);
  for (const FixtureEntry& e : entries) {
    if (e.isDir) {
      w.addDirectory(e.name, kFixtureTime, platform::kAttrDirectory, nullptr);
    } else {
      w.addFile(e.name, kFixtureTime, e.attributes, e.data.data(), e.data.size(), nullptr);
    }
  }
  if (withEndRecord) w.writeEndRecord(nullptr);
  return w.bytes();
}

inline std::string readFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFileBytes(const std::string& path, const std::string& stub,
                           const std::vector<uint8_t>& payload) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(stub.data(), static_cast<std::streamsize>(stub.size()));
  out.write(reinterpret_cast<const char*>(payload.data()),
            static_cast<std::streamsize>(payload.size()));
}

// True when `path` is `folder` followed by "qxz_" and four characters from A-Z and 0-8, the
// name of a temporary destination.
inline bool isTempDestination(const std::string& path, const std::string& folder) {
  const std::string prefix = folder + "qxz_";
  if (path.size() != prefix.size() + 4 || path.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (size_t i = prefix.size(); i < path.size(); ++i) {
    const char c = path[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '8'))) return false;
  }
  return true;
}

// The lines of a text, each without its line end.
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace qx::testing
