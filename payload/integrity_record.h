// The integrity record that qxpack appends after a payload's end record, and its check. The
// payload format itself carries no checksum, and readers that follow it stop at the end record,
// so these bytes are invisible to them. Layout (20 bytes, integers little-endian):
//
//   tag      8 bytes   the ASCII text "QXINTEG1"
//   length   8 bytes   u64, the payload's length from its first marker byte to the last byte
//                      of its end record
//   crc      4 bytes   u32, CRC-32 (zip polynomial) of those `length` bytes
//
// The stub checks a self-extractor against it before it creates or asks anything, so that a
// damaged download is refused whole instead of being extracted in part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx {

constexpr char kIntegrityTag[] = "QXINTEG1";
constexpr size_t kIntegrityTagBytes = sizeof(kIntegrityTag) - 1;  // 8
constexpr size_t kIntegrityLengthBytes = 8;
constexpr size_t kIntegrityCrcBytes = 4;
constexpr size_t kIntegrityRecordBytes =
    kIntegrityTagBytes + kIntegrityLengthBytes + kIntegrityCrcBytes;  // 20

struct IntegrityRecord {
  uint64_t payloadBytes = 0;
  uint32_t payloadCrc = 0;
};

// Writes the 20 bytes of `record` to `out`. Requires: room for kIntegrityRecordBytes.
void encodeIntegrityRecord(const IntegrityRecord& record, uint8_t* out);

// Reads a record from the `nBytes` bytes at `p`. False (record untouched) unless there are
// exactly kIntegrityRecordBytes of them and they start with the tag.
bool decodeIntegrityRecord(const uint8_t* p, size_t nBytes, IntegrityRecord* record);

// What checkPayloadIntegrity found.
enum class IntegrityStatus {
  kAbsent,      // the payload reads to its end record and the file ends there: nothing to check
  kMatches,     // the record follows the end record, ends the file, and length and CRC agree
  kDamaged,     // the payload is cut short or broken, or the record is wrong (see the reason)
  kUnreadable,  // the file cannot be opened or read
};

// Told how far the check has read: `doneBytes` of `totalBytes` (the payload to the file's end).
class IntegrityProgress {
 public:
  virtual ~IntegrityProgress() = default;
  virtual void checkProgress(uint64_t doneBytes, uint64_t totalBytes) = 0;
};

// Reads the payload that starts at byte `payloadOffset` (its marker) of the file `utf8Path` with
// the payload's reader (PayloadReader), record by record and chunk by chunk to its end record,
// without decrypting or decoding, following the CRC-32 of everything read, and judges what
// follows the end record: nothing (kAbsent), or exactly one integrity record whose length and
// CRC agree (kMatches). Everything else is kDamaged with a short reason and the payload offset
// it concerns: a check of the reader that failed (a payload cut short, a bad entry marker, a
// chunk too large, ...), bytes after the end record that are not a record ("does not fit the
// file"), or a record that does not match. A payload that cannot be read to its end record is
// damaged whether or not it carried a record, since a cut file has lost it. `progress` (may be
// null) hears of every chunk read and of the end. `reason` (may be null) receives the reason of
// kDamaged and kUnreadable, else is emptied.
IntegrityStatus checkPayloadIntegrity(const char* utf8Path, uint64_t payloadOffset,
                                      IntegrityProgress* progress, std::string* reason);

}  // namespace qx
