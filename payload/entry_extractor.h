// EntryExtractor: the second half of the payload reader. It pulls one entry record (layout in
// payload/payload_marker.h) from a PayloadReader and creates the directory or file it
// describes below the process's current directory, with the entry's time and attributes.
// SimpleArchive::extractNextEntry runs one of these per call.
//
// A file's chunks are read one at a time into the archive's chunk buffer, decrypted there in
// place when the payload is encrypted, and either written as they are (stored) or inflated
// straight to the file window by window (compressed). So the memory an extraction uses does not
// grow with the size of a file or with how far a chunk inflates.
#pragma once

#include <cstdint>

#include "payload/payload_reader.h"
#include "platform/platform.h"

namespace qx {

class OutputFile;
class PendingLinks;
class SaProgress;
class XString;

// True when the UTF-8 entry name `name` (up to its first NUL, which is where every path
// operation stops reading it) stays below the folder it is extracted into. Refused, with both
// "/" and "\" counted as separators (a payload is made on one system and extracted on another):
//   - a name starting with a separator (an absolute path, or a "\\server" share);
//   - a drive prefix: an ASCII letter and ":" ("C:x" is relative to drive C's own directory);
//   - a component "..", or any component made of dots and spaces only with two dots or more
//     (Windows drops a component's trailing dots and spaces, and old Windows read "..." as the
//     grandparent).
// Null is refused; the empty name is not (it names nothing outside).
bool isContainedEntryName(const char* name);

class EntryExtractor {
 public:
  // One extraction step over `reader`, whose chunks go through `chunkBuffer`, reporting to
  // `progress` (may be null). Link records go to `links` (kept there across steps, created at
  // the end record); with `links` null they are skipped, as a reader built to the format
  // skips them. Requires: `reader` stands at an entry record, keyed with the payload's cipher
  // when encrypted; `chunkBuffer` holds kChunkBufferBytes + PayloadReader::kDecryptSpareBytes;
  // all of them outlive the extractor.
  EntryExtractor(PayloadReader* reader, uint8_t* chunkBuffer, SaProgress* progress,
                 PendingLinks* links = nullptr)
      : reader_(*reader), chunkBuffer_(chunkBuffer), progress_(progress), links_(links) {}

  // Does what SimpleArchive::extractNextEntry documents; *done as its done flag.
  bool extractNext(bool* done);
  // The name of the entry read (empty when none was read); after a link that could not be
  // created at the end record, that link's name.
  const StringBuffer& entryName() const { return entry_.name; }
  // The entry read, as the reader gave it.
  const PayloadEntry& entry() const { return entry_; }
  // True when the record read was taken as it is and nothing was created for it: a type this
  // reader does not create, or a link with links off.
  bool skipped() const { return skipped_; }

 private:
  // How a file's chunk stream ended.
  enum class ChunksEnd {
    kTerminated,  // the header of 0 was read
    kCutShort,    // a header or chunk data missing, or S too large: the file keeps what it has
    kFailed,      // a write failed or an encrypted chunk is corrupt: the extraction must stop
  };

  bool extractDirectory();
  // At the end record: creates the links kept in links_ (PendingLinks::createAll); false, with
  // the refused link's name as entryName(), when one is refused or cannot be made.
  bool createLinks();
  bool extractFile();
  // Creates the entry's file at `path` (the folders above it when missing) for writing; the
  // handle, or platform::kInvalidHandle when the file or a folder above it cannot be made.
  platform::FileHandle createEntryFile(const XString& path) const;
  ChunksEnd copyChunks(OutputFile* out);
  // Reports the payload bytes consumed since the last report and the bytes they produced.
  void report(uint32_t consumed, uint32_t produced);

  PayloadReader& reader_;
  uint8_t* const chunkBuffer_;
  SaProgress* const progress_;
  PendingLinks* const links_;
  PayloadEntry entry_;
  uint32_t pending_ = 0;  // record bytes consumed and not yet reported
  bool skipped_ = false;
};

}  // namespace qx
