// The integrity record that qxpack appends after a payload's end record. The payload format
// itself carries no checksum, and readers that follow it stop at the end record, so these
// bytes are invisible to them. Layout (20 bytes, integers little-endian):
//
//   tag      8 bytes   the ASCII text "QXINTEG1"
//   length   8 bytes   u64, the payload's length from its first marker byte to the last byte
//                      of its end record
//   crc      4 bytes   u32, CRC-32 (zip polynomial) of those `length` bytes
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace qx
