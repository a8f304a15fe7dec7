// Packager makes a self-extractor: a copy of the stub followed by the payload of a folder's
// tree, then the integrity record (pack/integrity_record.h). Everything is written to a
// temporary file beside the output and renamed into place only when complete, so a failed run
// never leaves a half-written file under the output's name (an existing file of that name
// stays as it was). The result is made executable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pack/tree_walk.h"
#include "payload/payload_writer.h"
#include "platform/platform.h"
#include "text/log_base.h"

namespace qx {

struct CreateSettings {
  std::string folder;  // the tree to pack
  std::string output;  // the self-extractor to write
  std::string stub;    // the stub program to copy in front of the payload
  std::vector<PayloadArgument> arguments;
  std::string setup;     // setupFilename as given; must name a file of the tree when not empty
  std::string password;  // empty: no encryption
  uint32_t keyBits = 256;
  int32_t level = 6;
  uint32_t chunkBytes = PayloadWriter::kDefaultPieceBytes;
  uint32_t threads = 1;
  TreeWalkOptions walk;
};

struct CreateSummary {
  uint32_t numDirectories = 0;
  uint32_t numFiles = 0;
  uint32_t numLinks = 0;                  // symbolic links stored as links
  std::vector<std::string> skippedLinks;  // links to nothing left out (--follow-links)
  uint64_t contentBytes = 0;  // bytes of all files packed
  uint64_t stubBytes = 0;
  uint64_t payloadBytes = 0;  // marker to end record
  uint64_t outputBytes = 0;   // the whole self-extractor
};

// The offset at which the stub's marker search would find a payload appended to `stub`
// (`nBytes` bytes): nBytes when the stub is fit for use, a smaller value when the stub holds a
// marker of its own (it is a self-extractor already, for example).
uint64_t markerOffsetAfterStub(const uint8_t* stub, size_t nBytes);

// Turns a --setup value into the entry name it must match: "./" prefixes dropped, "\" kept.
// False for an absolute name or one with "." or ".." components.
bool normaliseSetupName(const std::string& setup, std::string* name);

class Packager {
 public:
  using ProgressFn = std::function<void(uint64_t doneBytes, uint64_t totalBytes)>;
  // Opens a file of the tree for reading; replaceable so tests can make a file unreadable.
  using OpenFn = std::function<platform::FileHandle(const std::string& path)>;

  Packager();
  void setProgress(ProgressFn fn) { progress_ = std::move(fn); }
  void setOpener(OpenFn fn) { open_ = std::move(fn); }

  // Writes the self-extractor described by `settings`. False, with the reason logged as a
  // sentence and named items (path, filename, osErrorInfo, ...), when the folder cannot be
  // walked, the setup file is not a file in it, the stub cannot be read or holds a marker, a
  // file cannot be read, or the output cannot be written; the output is then left untouched.
  // Also false when the stub has no stub signature (payload/stub_signature.h), and when the
  // output lies inside the folder and replaces a file that is not a self-extractor of ours.
  // The output and its temporary file are never packed themselves.
  bool create(const CreateSettings& settings, CreateSummary* summary, LogBase* log);

 private:
  bool writeAll(const CreateSettings& settings, const std::vector<TreeEntry>& entries,
                const std::string& tempPath, const std::vector<uint8_t>& stub,
                CreateSummary* summary, LogBase* log);
  // False (logged) when the walk met `output` as an existing entry that is not a
  // self-extractor: packing would replace a file of the tree.
  static bool outputMayBeReplaced(const TreeWalker& walker, const std::string& output,
                                  LogBase* log);

  ProgressFn progress_;
  OpenFn open_;
};

}  // namespace qx
