// Helpers shared by the packager's tests: scratch folders, file trees made in code, running a
// program and comparing two trees byte for byte with their modes and file times.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/tree_scan.h"
#include "tests/support/scratch_dir.h"

namespace qx::packtest {

namespace fs = std::filesystem;

using testkit::ScratchDir;
using testkit::readFileText;

inline void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

// `nBytes` of data that compresses in some places and not in others: runs of pseudo-random
// bytes, of repeated text and of zeros, 64 KiB each, in a fixed order.
inline std::string mixedData(size_t nBytes, uint32_t seed = 1) {
  std::string s;
  s.reserve(nBytes);
  uint32_t x = seed * 2654435761u + 1;
  const std::string text = "The quick brown fox jumps over the lazy dog. 0123456789\n";
  for (size_t block = 0; s.size() < nBytes; ++block) {
    const size_t n = std::min<size_t>(65536, nBytes - s.size());
    for (size_t i = 0; i < n; ++i) {
      switch (block % 3) {
        case 0:
          x ^= x << 13, x ^= x >> 17, x ^= x << 5;
          s.push_back(char(x));
          break;
        case 1:
          s.push_back(text[(i + block) % text.size()]);
          break;
        default:
          s.push_back('\0');
      }
    }
  }
  return s;
}

// Runs a shell command line; answers its exit status (-1 when it did not end normally).
// Standard output and error land in *out when it is given.
inline int run(const std::string& command, std::string* out = nullptr) {
  const std::string capture = (fs::temp_directory_path() / "qxpack-test-out-XXXXXX").string();
  std::string name = capture;
  const int fd = mkstemp(name.data());
  if (fd >= 0) close(fd);
  const int status = std::system(("( " + command + " ) >" + name + " 2>&1 </dev/null").c_str());
  if (out) *out = readFileText(name);
  unlink(name.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What a tree holds: for every path relative to the root, its kind, content, permission bits
// and (files only) modification time as a FILETIME.
struct NodeFacts {
  bool directory;
  std::string content;
  uint32_t permissions;
  uint64_t writeTime;
};

inline std::map<std::string, NodeFacts> describeTree(const fs::path& root) {
  std::map<std::string, NodeFacts> facts;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    platform::NodeInfo info{};
    EXPECT_TRUE(platform::getNodeInfo(it->path().c_str(), false, &info)) << rel;
    NodeFacts f;
    f.directory = info.kind == platform::NodeKind::kDirectory;
    // A link is compared as a link: what it points to is compared where it lies in the tree.
    const bool link = info.kind == platform::NodeKind::kSymlink;
    f.content = f.directory ? "" : link ? "(a link)" : readFileText(it->path());
    f.permissions = info.unixMode & 07777;
    // A folder's time changes when its contents are created, so only files keep theirs.
    f.writeTime = f.directory ? 0 : info.writeTime;
    facts[rel] = f;
  }
  return facts;
}

// Expects `copy` to hold exactly what `original` holds, with the same file modes and times.
// Folder modes are not compared: extractors do not apply attributes to folders.
inline void expectSameTree(const fs::path& original, const fs::path& copy) {
  const auto a = describeTree(original);
  const auto b = describeTree(copy);
  for (const auto& [rel, fa] : a) {
    SCOPED_TRACE(rel);
    auto it = b.find(rel);
    if (it == b.end()) {
      ADD_FAILURE() << "missing in the copy";
      continue;
    }
    const NodeFacts& fb = it->second;
    EXPECT_EQ(fa.directory, fb.directory);
    EXPECT_TRUE(fa.content == fb.content) << "content differs";
    if (!fa.directory) {
      EXPECT_EQ(fa.permissions & 0777, fb.permissions & 0777);
      EXPECT_EQ(fa.writeTime, fb.writeTime);
    }
  }
  for (const auto& [rel, fb] : b) {
    if (!a.count(rel)) ADD_FAILURE() << "extra in the copy: " << rel;
  }
}

// Sets a file's modification time to a fixed instant (seconds since 1970 plus nanoseconds).
inline void setWriteTime(const fs::path& p, int64_t seconds, long nanos) {
  struct timespec t[2];
  t[0].tv_sec = seconds;
  t[0].tv_nsec = nanos;
  t[1] = t[0];
  utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

}  // namespace qx::packtest
