// The integrity record of a payload held in memory, appended as qxpack appends it, so that
// tests can make self-extractors that carry one and then damage them.
#pragma once

#include <cstdint>
#include <vector>

#include "compress/zip_crc.h"
#include "payload/integrity_record.h"

namespace qx::testkit {

// Appends the integrity record of `payload` (the whole vector) to it.
inline void appendIntegrityRecord(std::vector<uint8_t>* payload) {
  IntegrityRecord record;
  record.payloadBytes = payload->size();
  record.payloadCrc =
      ZipCRC::updateRegister(kZipCrcPreset, payload->data(), payload->size()) ^ kZipCrcPreset;
  uint8_t bytes[kIntegrityRecordBytes];
  encodeIntegrityRecord(record, bytes);
  payload->insert(payload->end(), bytes, bytes + kIntegrityRecordBytes);
}

}  // namespace qx::testkit
