/*
 * Encodes and decodes the 20-byte integrity record and checks a file against it. The check opens
 * the file at the payload offset and gives the handle to a FileDataSource. A PayloadReader with
 * CRC tracking then walks marker, header, arguments, verifier and entries to the end record. The
 * reader's offset and CRC at that point are compared with whatever bytes follow, which decide
 * between absent, matching and damaged.
 */
#include "payload/integrity_record.h"

#include <cstring>
#include <vector>

#include "io/file_data_source.h"
#include "payload/payload_reader.h"
#include "platform/platform.h"
#include "text/byte_order.h"
#include "text/string_buffer.h"

namespace qx {

namespace {

// Room for the largest chunk, decrypted in place.
constexpr size_t kChunkRoomBytes = kChunkBufferBytes + PayloadReader::kDecryptSpareBytes;

// Reads marker, header, arguments, verifier and entry records with their chunks to the end
// record, telling `progress` of every chunk and record. False when a step of the reader fails.
bool walkToEndRecord(PayloadReader& r, uint64_t totalBytes, IntegrityProgress* progress) {
  PayloadHeader header;
  // The header's encrypted flag decides whether a verifier record comes next.
  if (!r.findMarker() || !r.readHeader(&header)) return false;
  StringBuffer name;
  StringBuffer value;
  // Name and value are overwritten on each call and thrown away; only the reader's success
  // matters.
  for (bool tableEnd = false; !tableEnd;) {
    if (!r.readArgument(&name, &value, &tableEnd)) return false;
  }
  bool matches = false;  // no cipher: only the verifier's shape is checked
  if (header.encrypted && !r.readVerifier(&matches)) return false;
  // One buffer, sized for the largest chunk plus the reader's decryption spare, is reused for
  // every chunk.
  std::vector<uint8_t> chunkData(kChunkRoomBytes);
  for (;;) {
    PayloadEntry entry;
    if (!r.readEntry(&entry)) return false;
    if (entry.type == kEntryTypeEnd) return true;
    // Only file entries carry chunks, and the chunk flagged as the end has no data to read.
    for (bool more = entry.type == kEntryTypeFile; more;) {
      PayloadChunk chunk;
      uint32_t nBytes = 0;
      if (!r.readChunkHeader(&chunk)) return false;
      more = !chunk.end;
      if (more && !r.readChunkData(chunk, chunkData.data(), &nBytes)) return false;
      // Progress is reported after every chunk header, the end chunk included, using the reader's
      // running offset.
      if (progress) progress->checkProgress(r.payloadOffset(), totalBytes);
    }
  }
}

// For example, at(1234, "bad entry") gives "bad entry (payload offset 1234)".
std::string at(uint64_t offset, const char* what) {
  return std::string(what) + " (payload offset " + std::to_string(offset) + ")";
}

}  // namespace

void encodeIntegrityRecord(const IntegrityRecord& record, uint8_t* out) {
  // Layout: tag in bytes 0-7 without its terminator, length in bytes 8-15, CRC in bytes 16-19.
  std::memcpy(out, kIntegrityTag, kIntegrityTagBytes);
  uint8_t* p = out + kIntegrityTagBytes;
  storeLe64(p, record.payloadBytes);
  storeLe32(p + kIntegrityLengthBytes, record.payloadCrc);
}

bool decodeIntegrityRecord(const uint8_t* p, size_t nBytes, IntegrityRecord* record) {
  // The size is tested first, so memcmp never reads past a tail shorter than the tag.
  if (nBytes != kIntegrityRecordBytes || std::memcmp(p, kIntegrityTag, kIntegrityTagBytes) != 0) {
    return false;
  }
  p += kIntegrityTagBytes;
  record->payloadBytes = loadLe64(p);
  record->payloadCrc = loadLe32(p + kIntegrityLengthBytes);
  return true;
}

IntegrityStatus checkPayloadIntegrity(const char* utf8Path, uint64_t payloadOffset,
                                      IntegrityProgress* progress, std::string* reason) {
  if (reason) reason->clear();
  const platform::FileHandle h = platform::createFile(
      utf8Path, platform::kAccessRead, platform::kShareRead | platform::kShareWrite,
      platform::Disposition::kOpenExisting, platform::kAttrNormal);
  uint64_t fileBytes = 0;
  // A file shorter than the offset counts as unreadable, not as damaged.
  if (h == platform::kInvalidHandle || !platform::getFileSize(h, &fileBytes) ||
      fileBytes < payloadOffset ||
      !platform::seekFile(h, int64_t(payloadOffset), platform::SeekOrigin::kBegin, nullptr)) {
    if (reason) *reason = "cannot read the file: " + platform::errorText(platform::lastError());
    if (h != platform::kInvalidHandle) platform::closeFile(h);
    return IntegrityStatus::kUnreadable;
  }
  FileDataSource source;
  // From here the source owns the handle, so this function never closes it again.
  source.attachOwnedHandle(h);
  PayloadReader r;
  // Tracking is switched on before findMarker reads anything, so the CRC covers the payload from
  // its first marker byte.
  r.setCrcTracking(true);
  r.attach(&source);
  // For example, a 1000-byte file whose payload starts at byte 18 gives 982.
  const uint64_t totalBytes = fileBytes - payloadOffset;
  std::string why;
  IntegrityStatus status = IntegrityStatus::kDamaged;
  if (!walkToEndRecord(r, totalBytes, progress)) {
    why = at(r.failureOffset(), r.failureReason());
  } else {
    // Taken before readRest, which reads past the end record and would move the offset.
    const uint64_t payloadBytes = r.payloadOffset();
    const uint32_t crc = r.payloadCrc();
    // One byte more than a record: a 21-byte read shows that more than a record follows, and
    // decode then rejects it because the size is not 20.
    uint8_t tail[kIntegrityRecordBytes + 1];
    size_t tailBytes = 0;
    r.readRest(tail, sizeof tail, &tailBytes);
    IntegrityRecord record;
    if (tailBytes == 0) {
      status = IntegrityStatus::kAbsent;
    } else if (!decodeIntegrityRecord(tail, tailBytes, &record)) {
      why = at(payloadBytes, "the integrity record does not fit the file");
    } else if (record.payloadBytes != payloadBytes || record.payloadCrc != crc) {
      why = at(payloadBytes, "the integrity record does not match the payload");
    } else {
      status = IntegrityStatus::kMatches;
    }
  }
  // The final report is always total of total, damaged or not.
  if (progress) progress->checkProgress(totalBytes, totalBytes);
  if (reason) *reason = why;
  return status;
}

}  // namespace qx
