// EntryExtractor: the second half of the payload reader. It reads one entry record (layout in
// payload/payload_marker.h) from the archive's source and creates the directory or file it
// describes below the process's current directory, with the entry's time and attributes.
// SimpleArchive::extractNextEntry runs one of these per call.
//
// A file's chunks are read one at a time into the archive's chunk buffer, decrypted there in
// place when the payload is encrypted, and either written as they are (stored) or inflated
// straight to the file window by window (compressed). So the memory an extraction uses does not
// grow with the size of a file or with how far a chunk inflates.
#pragma once

#include <cstdint>

namespace qx {

class Output;
class SaProgress;
class SimpleArchive;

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
  // Requires: `archive` outlives the extractor and stands where SimpleArchive::extractNextEntry
  // requires it to.
  explicit EntryExtractor(SimpleArchive& archive) : archive_(archive) {}

  // Does what SimpleArchive::extractNextEntry documents.
  bool extractNext(bool& done, SaProgress* progress);

 private:
  // How a file's chunk stream ended.
  enum class ChunksEnd {
    kTerminated,  // the header of 0 was read
    kCutShort,    // a header or chunk data missing, or S too large: the file keeps what it has
    kFailed,      // a write failed or an encrypted chunk is corrupt: the extraction must stop
  };

  bool extractDirectory(const char* name, uint64_t fileTime, uint32_t* pending,
                        SaProgress* progress);
  bool extractFile(const char* name, uint64_t fileTime, uint32_t attributes, uint32_t* pending,
                   SaProgress* progress);
  ChunksEnd copyChunks(Output* out, uint32_t* pending, SaProgress* progress);

  SimpleArchive& archive_;
};

}  // namespace qx
