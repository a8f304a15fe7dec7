// PayloadScanner reads a self-extractor's payload from start to end record without writing
// anything, through the stub's own parser (PayloadReader): it finds the marker, reads the
// header, the argument table and the verifier, then walks every entry record and chunk. With
// the password (or for a plain payload) it also decrypts names and chunks and inflates every
// compressed chunk with the library's decoder into a counting sink. Everything it reads
// between the first marker byte and the end record goes through CRC-32, which is compared with
// the integrity record that qxpack appends after the end record.
//
// The format carries no checksum of its own and the decoder is lenient, so without the
// integrity record only structural damage is found: a record or chunk cut short, a bad entry
// marker, a chunk size out of range, an encrypted length that is not whole AES blocks, a
// deflate stream that does not decode to its end, an unknown entry type, a name the extractor
// refuses (the reader's name rule), an entry it cannot create over an earlier one, or a link
// that would lead out of the destination (payload/link_record.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "payload/integrity_record.h"
#include "payload/payload_writer.h"
#include "platform/platform.h"
#include "text/log_base.h"

namespace qx {

enum class ScanStatus : uint8_t {
  kClean,          // read to the end record; integrity record absent or matching
  kDamaged,        // see ScanReport::damage
  kCannotOpen,     // the file cannot be opened or read
  kNoPayload,      // no payload marker, or the header or argument table is cut short
  kNeedPassword,   // encrypted, decoding asked for, and no password given
  kWrongPassword,  // the verifier does not accept the password
};

enum class IntegrityState : uint8_t {
  kNotChecked,  // the walk did not reach the end record
  kAbsent,      // nothing follows the end record
  kMatches,     // length and CRC-32 agree
  kMismatch,    // a record that disagrees, or other bytes after the end record
};

struct ScannedEntry {
  uint64_t offset = 0;  // of the record in the file
  uint8_t type = 0;
  std::string name;       // as text; empty when it could not be decrypted
  std::string linkTarget;  // a link's target (ours), when decrypted
  uint32_t nameBytes = 0;  // as stored
  uint64_t fileTime = 0;
  uint32_t attributes = 0;
  uint32_t numChunks = 0;
  uint64_t packedBytes = 0;  // chunk data bytes in the payload
  uint64_t size = 0;         // content bytes, when sizeKnown
  bool sizeKnown = false;
};

struct ScanReport {
  uint64_t fileBytes = 0;
  uint64_t payloadOffset = 0;  // first marker byte
  uint64_t payloadEnd = 0;     // just after the end record; 0 when not reached
  bool encrypted = false;
  uint32_t keyBits = 128;
  std::vector<PayloadArgument> arguments;
  bool decoded = false;  // names and chunks were decrypted and inflated
  std::vector<ScannedEntry> entries;
  IntegrityState integrity = IntegrityState::kNotChecked;
  IntegrityRecord record;         // when present
  uint32_t computedCrc = 0;       // of the payload bytes read
  std::vector<std::string> damage;  // "offset N: what is wrong", N counted in the file
};

struct ScanOptions {
  const char* password = nullptr;  // null or "": none
  bool requireDecoding = false;    // encrypted without password: kNeedPassword at once
  std::function<void(uint64_t bytesRead, uint64_t fileBytes)> progress;  // may be empty
};

class PayloadScanner {
 public:
  // Scans the file at `utf8Path` into *report. The result says how the scan ended; the report
  // holds what was read up to there. Failures to open or read are also logged.
  ScanStatus scan(const std::string& utf8Path, const ScanOptions& options, ScanReport* report,
                  LogBase* log);
  // Opens the file at `utf8Path` for a scan; kInvalidHandle, with the failure logged, when it
  // cannot be opened. The caller closes it.
  static platform::FileHandle openFile(const std::string& utf8Path, LogBase* log);
  // The same as scan over an open file (read from its current position to its end; not closed).
  // `utf8Path` only names it in log lines.
  ScanStatus scanOpenFile(platform::FileHandle file, const std::string& utf8Path,
                          const ScanOptions& options, ScanReport* report, LogBase* log);
};

}  // namespace qx
