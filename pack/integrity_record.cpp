/*
 * Writes and reads the 20-byte integrity record: the tag, then a little-endian 64-bit length at
 * offset 8 and a 32-bit CRC at offset 16.
 */
#include "pack/integrity_record.h"

#include <cstring>

#include "text/byte_order.h"

namespace qx {

void encodeIntegrityRecord(const IntegrityRecord& record, uint8_t* out) {
  std::memcpy(out, kIntegrityTag, kIntegrityTagBytes);
  uint8_t* p = out + kIntegrityTagBytes;
  storeLe64(p, record.payloadBytes);
  storeLe32(p + kIntegrityLengthBytes, record.payloadCrc);
}

bool decodeIntegrityRecord(const uint8_t* p, size_t nBytes, IntegrityRecord* record) {
  // The size is tested first, so memcmp never reads the tag from a shorter buffer.
  if (nBytes != kIntegrityRecordBytes || std::memcmp(p, kIntegrityTag, kIntegrityTagBytes) != 0) {
    return false;
  }
  p += kIntegrityTagBytes;
  record->payloadBytes = loadLe64(p);
  record->payloadCrc = loadLe32(p + kIntegrityLengthBytes);
  return true;
}

}  // namespace qx
