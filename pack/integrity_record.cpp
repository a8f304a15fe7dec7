#include "pack/integrity_record.h"

#include <cstring>

namespace qx {

void encodeIntegrityRecord(const IntegrityRecord& record, uint8_t* out) {
  std::memcpy(out, kIntegrityTag, kIntegrityTagBytes);
  uint8_t* p = out + kIntegrityTagBytes;
  for (size_t i = 0; i < kIntegrityLengthBytes; ++i) p[i] = uint8_t(record.payloadBytes >> (8 * i));
  p += kIntegrityLengthBytes;
  for (size_t i = 0; i < kIntegrityCrcBytes; ++i) p[i] = uint8_t(record.payloadCrc >> (8 * i));
}

bool decodeIntegrityRecord(const uint8_t* p, size_t nBytes, IntegrityRecord* record) {
  if (nBytes != kIntegrityRecordBytes || std::memcmp(p, kIntegrityTag, kIntegrityTagBytes) != 0) {
    return false;
  }
  p += kIntegrityTagBytes;
  uint64_t length = 0;
  for (size_t i = 0; i < kIntegrityLengthBytes; ++i) length |= uint64_t(p[i]) << (8 * i);
  p += kIntegrityLengthBytes;
  uint32_t crc = 0;
  for (size_t i = 0; i < kIntegrityCrcBytes; ++i) crc |= uint32_t(p[i]) << (8 * i);
  record->payloadBytes = length;
  record->payloadCrc = crc;
  return true;
}

}  // namespace qx
