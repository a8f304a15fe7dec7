#include "payload/integrity_record.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "compress/zip_crc.h"
#include "payload/payload_marker.h"
#include "platform/platform.h"
#include "text/byte_order.h"

namespace qx {

namespace {

// Bytes read from the file at a time.
constexpr size_t kReadBlockBytes = 256 * 1024;

// Reads the payload forward from its marker through one block buffer, keeping the CRC-32 of
// every byte handed out and the payload offset of the next one.
class PayloadWalk {
 public:
  PayloadWalk(platform::FileHandle h, uint64_t totalBytes, IntegrityProgress* progress)
      : h_(h), totalBytes_(totalBytes), progress_(progress), block_(kReadBlockBytes) {}

  // Copies the next `nBytes` to `out` (null: skips them). False when the file ends first or a
  // read fails (ioFailed() tells which).
  bool take(void* out, uint64_t nBytes) {
    auto* dst = static_cast<uint8_t*>(out);
    while (nBytes > 0) {
      if (begin_ == end_ && !refill()) return false;
      const size_t n = size_t(std::min<uint64_t>(nBytes, end_ - begin_));
      crc_ = ZipCRC::updateRegister(crc_, block_.data() + begin_, n);
      if (dst) {
        std::memcpy(dst, block_.data() + begin_, n);
        dst += n;
      }
      begin_ += n;
      offset_ += n;
      nBytes -= n;
    }
    return true;
  }

  // The bytes from here to the end of the file, at most `maxBytes` (plus one, so that more
  // than `maxBytes` can be told apart), left out of the CRC.
  std::vector<uint8_t> rest(size_t maxBytes) {
    std::vector<uint8_t> out;
    while (out.size() <= maxBytes) {
      if (begin_ == end_ && !refill()) break;
      out.push_back(block_[begin_++]);
      ++offset_;
    }
    return out;
  }

  uint64_t offset() const { return offset_; }
  uint32_t crc() const { return crc_ ^ kZipCrcPreset; }
  bool ioFailed() const { return ioFailed_; }

 private:
  bool refill() {
    uint32_t got = 0;
    if (!platform::readFile(h_, block_.data(), uint32_t(block_.size()), &got)) {
      ioFailed_ = true;
      return false;
    }
    begin_ = 0;
    end_ = got;
    readBytes_ += got;
    if (progress_ && got > 0) progress_->checkProgress(readBytes_, totalBytes_);
    return got > 0;
  }

  platform::FileHandle h_;
  uint64_t totalBytes_;
  IntegrityProgress* progress_;
  std::vector<uint8_t> block_;
  size_t begin_ = 0;  // next unread byte of block_
  size_t end_ = 0;    // bytes held in block_
  uint64_t offset_ = 0;     // payload offset of the next byte handed out
  uint64_t readBytes_ = 0;  // bytes read from the file so far
  uint32_t crc_ = kZipCrcPreset;
  bool ioFailed_ = false;
};

// A reason with the payload offset it concerns.
std::string at(uint64_t offset, const char* what) {
  return std::string(what) + " (payload offset " + std::to_string(offset) + ")";
}

// Walks marker, header, arguments, verifier and entry records to the end record. Empty on
// success, else the reason the walk stopped.
std::string walkToEndRecord(PayloadWalk& w) {
  const char* const kCut = "the payload is cut short";
  uint8_t field[kPayloadMarkerBytes + kHeaderBytes];
  if (!w.take(field, sizeof field)) return at(w.offset(), kCut);
  const bool encrypted = field[kPayloadMarkerBytes + kHeaderEncryptionFlagOffset] != 0;

  for (uint32_t pair = 0; pair < kMaxArgumentPairs; ++pair) {
    if (!w.take(field, kArgumentLengthBytes)) return at(w.offset(), kCut);
    const uint16_t nameBytes = loadLe16(field);
    if (nameBytes == 0) break;
    if (!w.take(nullptr, nameBytes) || !w.take(field, kArgumentLengthBytes) ||
        !w.take(nullptr, loadLe16(field))) {
      return at(w.offset(), kCut);
    }
  }
  if (encrypted) {
    if (!w.take(field, kVerifierLengthBytes) || !w.take(nullptr, field[0])) {
      return at(w.offset(), kCut);
    }
  }
  for (;;) {
    const uint64_t recordOffset = w.offset();
    if (!w.take(field, kEntryMarkerBytes + kEntryTypeBytes)) return at(recordOffset, kCut);
    if (loadLe32(field) != kEntryMarker) return at(recordOffset, "bad entry marker");
    const uint8_t type = field[kEntryMarkerBytes];
    if (type == kEntryTypeEnd) return "";
    if (!w.take(field, kEntryNameLengthBytes)) return at(w.offset(), kCut);
    const uint16_t nameBytes = loadLe16(field);
    if (nameBytes == 0) return at(recordOffset, "entry name of 0 bytes");
    if (!w.take(nullptr, nameBytes + kEntryTimeBytes + kEntryAttributesBytes)) {
      return at(w.offset(), kCut);
    }
    if (type != kEntryTypeFile) continue;  // only file records carry a chunk stream
    for (;;) {
      const uint64_t chunkOffset = w.offset();
      if (!w.take(field, kChunkHeaderBytes)) return at(chunkOffset, kCut);
      const uint32_t header = loadLe32(field);
      if (header == kChunkEnd) break;
      const uint32_t chunkBytes = header & kChunkSizeMask;
      if (chunkBytes > kMaxChunkDataBytes) return at(chunkOffset, "chunk too large");
      if (!w.take(nullptr, chunkBytes)) return at(w.offset(), kCut);
    }
  }
}

}  // namespace

void encodeIntegrityRecord(const IntegrityRecord& record, uint8_t* out) {
  std::memcpy(out, kIntegrityTag, kIntegrityTagBytes);
  uint8_t* p = out + kIntegrityTagBytes;
  storeLe64(p, record.payloadBytes);
  storeLe32(p + kIntegrityLengthBytes, record.payloadCrc);
}

bool decodeIntegrityRecord(const uint8_t* p, size_t nBytes, IntegrityRecord* record) {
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
  std::string why;
  IntegrityStatus status = IntegrityStatus::kDamaged;
  const platform::FileHandle h = platform::createFile(
      utf8Path, platform::kAccessRead, platform::kShareRead | platform::kShareWrite,
      platform::Disposition::kOpenExisting, platform::kAttrNormal);
  uint64_t fileBytes = 0;
  if (h == platform::kInvalidHandle || !platform::getFileSize(h, &fileBytes) ||
      fileBytes < payloadOffset ||
      !platform::seekFile(h, int64_t(payloadOffset), platform::SeekOrigin::kBegin, nullptr)) {
    why = "cannot read the file: " + platform::errorText(platform::lastError());
    status = IntegrityStatus::kUnreadable;
  } else {
    PayloadWalk w(h, fileBytes - payloadOffset, progress);
    why = walkToEndRecord(w);
    const uint64_t payloadBytes = w.offset();
    const uint32_t crc = w.crc();
    if (w.ioFailed()) {
      why = "cannot read the file: " + platform::errorText(platform::lastError());
      status = IntegrityStatus::kUnreadable;
    } else if (why.empty()) {
      const std::vector<uint8_t> tail = w.rest(kIntegrityRecordBytes);
      IntegrityRecord record;
      if (w.ioFailed()) {
        why = "cannot read the file: " + platform::errorText(platform::lastError());
        status = IntegrityStatus::kUnreadable;
      } else if (tail.empty()) {
        status = IntegrityStatus::kAbsent;
      } else if (!decodeIntegrityRecord(tail.data(), tail.size(), &record)) {
        why = at(payloadBytes, "the integrity record does not fit the file");
      } else if (record.payloadBytes != payloadBytes || record.payloadCrc != crc) {
        why = at(payloadBytes, "the integrity record does not match the payload");
      } else {
        status = IntegrityStatus::kMatches;
      }
    }
  }
  if (h != platform::kInvalidHandle) platform::closeFile(h);
  if (reason) *reason = (status == IntegrityStatus::kDamaged ||
                         status == IntegrityStatus::kUnreadable) ? why : std::string();
  return status;
}

}  // namespace qx
