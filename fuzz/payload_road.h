// What the payload fuzz targets share: a scratch folder per process, a fresh destination folder
// per input, the stub's walk over a payload in memory, and the checks afterwards that nothing
// was written outside the destination and nothing was created through a link.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "io/memory_data_source.h"
#include "payload/simple_archive.h"

namespace qx::fuzz {

// The password every encrypted payload of the seeds is made with.
constexpr char kPayloadPassword[] = "fuzz";

// A folder of its own in the temporary folder, made once per process: "dest" is the
// destination, made afresh for each input, and "outside/sentinel" stands beside it; anything
// else that appears in the folder was written outside the destination.
class Sandbox {
 public:
  Sandbox() : home_(std::filesystem::current_path()) {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/qxfuzz_road_XXXXXX";
    check(mkdtemp(tmpl.data()) != nullptr, "the sandbox folder is made");
    root_ = tmpl;
    dest_ = root_ / "dest";
    std::filesystem::create_directory(root_ / "outside");
    std::ofstream(root_ / "outside" / "sentinel") << kSentinelText;
  }
  ~Sandbox() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& dest() const { return dest_; }

  // Makes an empty destination and makes it the current directory.
  void enter() {
    std::filesystem::create_directory(dest_);
    std::filesystem::current_path(dest_);
  }

  // Back to the directory the process started in (libFuzzer reads its corpus relative to
  // it); checks the tree, then removes the destination. `scratch` (may be empty) names one
  // more file of the sandbox's own.
  void leaveAndCheck(const std::string& scratch = "") {
    std::filesystem::current_path(home_);
    for (const auto& e : std::filesystem::directory_iterator(root_)) {
      const std::string name = e.path().filename().string();
      check(name == "dest" || name == "outside" || name == scratch,
            "nothing is written beside the destination");
    }
    size_t outside = 0;
    for (const auto& e : std::filesystem::directory_iterator(root_ / "outside")) {
      check(e.path().filename() == "sentinel", "nothing is written in the sibling folder");
      ++outside;
    }
    std::ifstream in(root_ / "outside" / "sentinel");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(outside == 1 && text == kSentinelText, "the sibling folder's file is untouched");
    for (const auto& e : std::filesystem::recursive_directory_iterator(dest_)) {
      check(!e.is_symlink(), "the extraction creates no link");
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add);
    }
    std::filesystem::remove_all(dest_);
  }

 private:
  static constexpr const char* kSentinelText = "sentinel";
  std::filesystem::path home_;
  std::filesystem::path root_;
  std::filesystem::path dest_;
};

// Extracts the payload in `data` into the current directory as the stub does: marker, header,
// arguments, the password when encrypted, then entries until the end record or a failure.
// True when it reached the end record.
inline bool extractLikeTheStub(const uint8_t* data, size_t size, SimpleArchive* archive) {
  MemoryDataSource source;
  source.setSourceData(data, static_cast<uint32_t>(size));
  archive->setSource(&source);
  bool ok = archive->findPayloadMarker() && archive->readHeader() && archive->readArguments();
  if (ok && archive->isEncrypted()) {
    archive->setPassword(kPayloadPassword);
    ok = archive->verifyPassword();
  }
  bool done = !ok;
  while (!done) {
    ok = archive->extractNextEntry(done, nullptr);
    check(ok || done, "a failed entry ends the extraction");
  }
  archive->setSource(nullptr);
  return ok;
}

}  // namespace qx::fuzz
