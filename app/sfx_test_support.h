// Test helpers of the front end and of the end-to-end tests: scratch folders, the current
// directory kept across a test, self-extractor files made from a stub image and a payload
// written with PayloadWriter, and the fixture the front end's tests share.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "payload/payload_writer.h"
#include "platform/platform.h"
#include "platform/ui_scripted.h"
#include "tests/support/integrity_fixture.h"
#include "tests/support/scratch_dir.h"

namespace qx::testkit {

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

// The front end's test bench: a scratch folder for the self-extractor, its log and its
// destination; the current directory restored afterwards; a fresh front-end state; the scripted
// dialog backend. Members are made in the order written and undone in reverse.
class FrontEndTest : public ::testing::Test {
 protected:
  // Writes the self-extractor "app.run" into the scratch folder, `stub` followed by the payload
  // of `args` and `entries` (see makePayload), reads its configuration and opens the log at
  // logPath_. A configuration that cannot be read fails the test and stops here.
  void loadSelfExtractor(const std::string& stub, const std::vector<PayloadArgument>& args,
                         const std::vector<FixtureEntry>& entries, const std::string& password,
                         bool withEndRecord) {
    const std::string exe = dir_ / "app.run";
    writeFileBytes(exe, stub, makePayload(args, entries, password, withEndRecord));
    ASSERT_TRUE(readPayloadConfiguration(ui::kNoWindow, exe.c_str()));
    parseCommandTokens({"-log", logPath_});
  }

  // Closes the log and answers its lines.
  std::vector<std::string> logLines() {
    closeLog();
    return splitLines(readFileText(logPath_));
  }

  CwdGuard cwd_;
  ScratchDir dir_;
  ScopedFrontEnd fe_;
  ui::ScriptedUi ui_;
  ui::ScopedBackend backend_{&ui_};
  const std::string dest_ = dir_ / "dest";
  const std::string logPath_ = dir_ / "run.log";
};

}  // namespace qx::testkit
