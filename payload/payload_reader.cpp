/*
 * Parses an appended payload from a DataSource through one reusable block: fill() tops the block
 * up, consume() moves past bytes and feeds the optional CRC, and readBytes and readLe build on
 * both. The public steps must be called in payload order. readHeader sets the encryption state and
 * resets the pair count that readArgument relies on, and a broken chunk stream makes later
 * readEntry calls fail. Every failure goes through fail(), which keeps the check and its offset
 * from payloadStart_ and passes both to the reporter.
 */
#include "payload/payload_reader.h"

#include <algorithm>
#include <cstring>

#include "compress/zip_crc.h"
#include "crypto/rijndael.h"
#include "crypto/secure_memory.h"
#include "io/data_source.h"
#include "payload/link_record.h"
#include "payload/entry_name.h"
#include "payload/payload_key.h"
#include "text/byte_order.h"
#include "text/data_buffer.h"

namespace qx {

namespace {

// A record's fields after its name: the FILETIME and the attributes.
constexpr size_t kEntryTailBytes = kEntryTimeBytes + kEntryAttributesBytes;  // 12

// Keeps the largest verifier, 255 bytes, plus the decrypt spare within one block's size.
static_assert(kMaxVerifierBytes + PayloadReader::kDecryptSpareBytes <= PayloadReader::kBlockBytes,
              "a verifier is decrypted in a stack buffer of this size");

// Only whole AES blocks can be the ciphertext of a name, chunk or verifier; PKCS#7 makes even
// an empty plaintext one block long.
bool isWholeBlocks(uint32_t nBytes) { return nBytes != 0 && nBytes % kAesBlockBytes == 0; }

}  // namespace

const char* payloadCheckReason(PayloadCheck check) {
  switch (check) {
    case PayloadCheck::kNone:
      return "no failure";
    case PayloadCheck::kNoSource:
      return "no source";
    case PayloadCheck::kNoMarker:
      return "no payload marker";
    case PayloadCheck::kHeaderCutShort:
      return "header cut short";
    case PayloadCheck::kArgumentCutShort:
      return "argument table cut short";
    case PayloadCheck::kVerifierCutShort:
      return "verifier cut short";
    case PayloadCheck::kVerifierEmpty:
      return "verifier of length 0";
    case PayloadCheck::kVerifierNotBlocks:
      return "verifier not whole AES blocks";
    case PayloadCheck::kNoEndRecord:
      return "payload ends without its end record";
    case PayloadCheck::kBadEntryMarker:
      return "bad entry marker";
    case PayloadCheck::kRecordCutShort:
      return "entry record cut short";
    case PayloadCheck::kNameLengthZero:
      return "entry name of length 0";
    case PayloadCheck::kNameNotBlocks:
      return "encrypted name not whole AES blocks";
    case PayloadCheck::kChunkHeaderCutShort:
      return "chunk stream cut short";
    case PayloadCheck::kChunkTooLarge:
      return "chunk size out of range";
    case PayloadCheck::kChunkNotBlocks:
      return "encrypted chunk not whole AES blocks";
    case PayloadCheck::kChunkDataCutShort:
      return "chunk data cut short";
    case PayloadCheck::kLinkFieldMalformed:
      return "link record without a name and a target";
    case PayloadCheck::kAfterBrokenChunks:
      return "no entry record after a chunk stream that broke off";
    case PayloadCheck::kNameUnsafe:
      return "entry name holds a NUL or leaves the destination";
    case PayloadCheck::kNameNotUtf8:
      return "entry name not UTF-8";
    case PayloadCheck::kNameMalformed:
      return "entry name malformed";
  }
  // Reached only by a value outside the enumerators, such as one cast from a stray number.
  return "unknown check";
}

PayloadReader::PayloadReader() : block_(new uint8_t[kBlockBytes]) {}

PayloadReader::~PayloadReader() = default;

// Resets only the parsing state: the reporter, the cipher and the CRC tracking setting survive, so
// they can be set once for several sources. crcOn_ stays false until findMarker succeeds, so bytes
// before the marker never enter the CRC.
void PayloadReader::attach(DataSource* source) {
  source_ = source;
  next_ = end_ = block_.get();
  position_ = payloadStart_ = 0;
  encrypted_ = false;
  argumentsRead_ = 0;
  crcOn_ = false;
  failedCheck_ = PayloadCheck::kNone;
  failureOffset_ = 0;
  chunksBroken_ = false;
  chunksBrokenAt_ = 0;
}

// The register is preset at the marker and XORed with the preset again here to give the finished
// CRC-32.
uint32_t PayloadReader::payloadCrc() const { return crcReg_ ^ kZipCrcPreset; }

bool PayloadReader::fail(PayloadCheck check, uint64_t offset) {
  failedCheck_ = check;
  // Callers pass absolute positions and this turns them into payload offsets; before the marker is
  // found payloadStart_ is 0, so the offset counts from attach.
  failureOffset_ = offset - payloadStart_;
  if (reporter_) reporter_->corruption(failureOffset_, check);
  return false;
}

bool PayloadReader::failChunks(PayloadCheck check, uint64_t offset) {
  chunksBroken_ = true;
  chunksBrokenAt_ = offset;
  return fail(check, offset);
}

void PayloadReader::consume(size_t nBytes) {
  // Only consumed bytes reach the CRC, so bytes buffered ahead do not count until a step takes
  // them.
  if (crcOn_) crcReg_ = ZipCRC::updateRegister(crcReg_, next_, nBytes);
  next_ += nBytes;
  position_ += nBytes;
}

bool PayloadReader::fill(size_t nBytes) {
  // Example: with 3 bytes buffered and 6 wanted, the 3 move to the block's start, and reads then
  // fill from offset 3 until at least 6 bytes stand, each read asking for the rest of the block.
  size_t avail = size_t(end_ - next_);
  if (avail >= nBytes) return true;
  if (source_ == nullptr) return false;
  // Keep the unconsumed bytes, moved to the front, and read behind them.
  uint8_t* const base = block_.get();
  std::memmove(base, next_, avail);
  next_ = base;
  end_ = base + avail;
  while (avail < nBytes) {
    uint32_t got = 0;
    // A read error and a read of zero bytes both count as the end of the source; bytes delivered
    // before it stay buffered.
    if (!source_->readSource(base + avail, uint32_t(kBlockBytes - avail), &got, nullptr) ||
        got == 0) {
      return false;
    }
    avail += got;
    end_ = base + avail;
  }
  return true;
}

bool PayloadReader::readBytes(void* buf, size_t nBytes) {
  auto* out = static_cast<uint8_t*>(buf);
  // Whatever is buffered is taken first, so the bytes keep their order whichever path serves the
  // rest.
  const size_t buffered = std::min(nBytes, size_t(end_ - next_));
  std::memcpy(out, next_, buffered);
  consume(buffered);
  out += buffered;
  nBytes -= buffered;
  if (nBytes == 0) return true;
  // Example: 70,000 bytes wanted with 4,464 buffered leaves 65,536, which is not below
  // kBlockBytes, so the rest is read directly; 600 left over would go through fill instead.
  if (nBytes < kBlockBytes) {
    const bool whole = fill(nBytes);
    const size_t take = std::min(nBytes, size_t(end_ - next_));
    std::memcpy(out, next_, take);
    consume(take);
    return whole;
  }
  // Large reads bypass the block: the buffer is empty here, so the order of bytes holds.
  while (nBytes > 0) {
    uint32_t got = 0;
    const uint32_t want = uint32_t(std::min<size_t>(nBytes, UINT32_MAX));
    if (source_ == nullptr || !source_->readSource(out, want, &got, nullptr) || got == 0) {
      return false;
    }
    // These bytes never pass through the block, so the CRC is updated here rather than in consume.
    if (crcOn_) crcReg_ = ZipCRC::updateRegister(crcReg_, out, got);
    position_ += got;
    out += got;
    nBytes -= got;
  }
  return true;
}

bool PayloadReader::readLe(size_t nBytes, uint64_t* value) {
  // Zeroed first so that a field shorter than 8 bytes loads with its high bytes 0; for example the
  // 2 bytes 05 01 give 0x105.
  uint8_t field[sizeof(uint64_t)] = {};
  if (!readBytes(field, nBytes)) return false;
  *value = loadLe64(field);
  return true;
}

void PayloadReader::readRest(uint8_t* buf, size_t maxBytes, size_t* nBytes) {
  *nBytes = 0;
  while (*nBytes < maxBytes) {
    // Refills only when the block is empty and stops at the first fill that gets nothing, so the
    // count can fall short of maxBytes.
    if (next_ == end_ && !fill(1)) return;
    const size_t take = std::min(maxBytes - *nBytes, size_t(end_ - next_));
    std::memcpy(buf + *nBytes, next_, take);
    consume(take);
    *nBytes += take;
  }
}

bool PayloadReader::findMarker() {
  if (source_ == nullptr) return fail(PayloadCheck::kNoSource, position_);
  uint8_t marker[kPayloadMarkerBytes];
  payloadMarkerBytes(marker);
  for (;;) {
    // The first place in the buffer where all 8 bytes stand. A marker that may begin in the
    // last 7 bytes is kept for the next round, which reads on behind it.
    const uint8_t* p = next_;
    while (p + kPayloadMarkerBytes <= end_) {
      // memchr jumps to the next candidate first byte; a candidate with fewer than 8 bytes behind
      // it ends the scan for this round.
      p = static_cast<const uint8_t*>(std::memchr(p, marker[0], size_t(end_ - p)));
      if (p == nullptr || p + kPayloadMarkerBytes > end_) break;
      if (std::memcmp(p, marker, kPayloadMarkerBytes) == 0) {
        // Everything before the marker is consumed without the CRC. payloadStart_ then records the
        // marker's start, and only after that is the CRC turned on and preset, so the marker's own
        // 8 bytes are its first input.
        consume(size_t(p - next_));
        payloadStart_ = position_;
        crcOn_ = crcTracking_;
        crcReg_ = kZipCrcPreset;
        consume(kPayloadMarkerBytes);
        return true;
      }
      ++p;
    }
    // Example: after 65,536 bytes are scanned with no match, the last 7 are kept and 65,529
    // consumed; fill(8) then moves the 7 to the front and reads at least one new byte behind them.
    const size_t keep = std::min(size_t(end_ - next_), kPayloadMarkerBytes - 1);
    consume(size_t(end_ - next_) - keep);
    if (!fill(keep + 1)) {
      consume(size_t(end_ - next_));
      return fail(PayloadCheck::kNoMarker, position_);
    }
  }
}

bool PayloadReader::readHeader(PayloadHeader* header) {
  const uint64_t at = position_;
  uint8_t bytes[kHeaderBytes];
  if (source_ == nullptr) return fail(PayloadCheck::kNoSource, at);
  if (!readBytes(bytes, kHeaderBytes)) return fail(PayloadCheck::kHeaderCutShort, at);
  header->formatWord = loadLe32(bytes);
  // Any nonzero flag byte means encrypted; the key-size code is kept as stored and is also turned
  // into bits.
  header->encrypted = bytes[kHeaderEncryptionFlagOffset] != 0;
  header->keySizeCode = bytes[kHeaderKeySizeCodeOffset];
  header->keyBits = keyBitsForCode(header->keySizeCode);
  // From here on this flag decides whether names and chunks are treated as encrypted, and the pair
  // count starts again.
  encrypted_ = header->encrypted;
  argumentsRead_ = 0;
  return true;
}

bool PayloadReader::readArgument(StringBuffer* name, StringBuffer* value, bool* tableEnd) {
  name->clear();
  value->clear();
  *tableEnd = false;
  if (source_ == nullptr) return fail(PayloadCheck::kNoSource, position_);
  // After the 200th pair there is no terminator: what follows is the next element.
  *tableEnd = argumentsRead_ == kMaxArgumentPairs;
  // With 200 pairs read, the next bytes belong to the verifier or the first entry, so nothing is
  // consumed.
  if (*tableEnd) return true;
  const uint64_t at = position_;
  uint64_t nameBytes = 0;
  if (!readLe(kArgumentLengthBytes, &nameBytes)) return fail(PayloadCheck::kArgumentCutShort, at);
  *tableEnd = nameBytes == 0;  // the terminator
  if (*tableEnd) return true;

  // A u16 length is at most 0xFFFF, so this stack buffer holds any name or value; it is reused for
  // both.
  uint8_t text[kMaxArgumentTextBytes];
  uint64_t valueBytes = 0;
  if (!readBytes(text, size_t(nameBytes))) return fail(PayloadCheck::kArgumentCutShort, at);
  name->appendN(text, int(nameBytes));
  if (!readLe(kArgumentLengthBytes, &valueBytes) || !readBytes(text, size_t(valueBytes))) {
    return fail(PayloadCheck::kArgumentCutShort, at);
  }
  value->appendN(text, int(valueBytes));
  ++argumentsRead_;
  return true;
}

// The DataBuffer borrows `buf` with room for kDecryptSpareBytes beyond the data and decrypts it in
// place; its size afterwards is the plaintext's length.
uint32_t PayloadReader::decryptInPlace(uint8_t* buf, uint32_t nBytes) {
  DataBuffer data;
  data.borrowData(buf, nBytes + kDecryptSpareBytes);
  data.setSize(nBytes);
  cipher_->decryptInto(data, &data);
  return data.getSize();
}

bool PayloadReader::readVerifier(bool* matches) {
  *matches = false;
  const uint64_t at = position_;
  if (source_ == nullptr) return fail(PayloadCheck::kNoSource, at);
  uint64_t verifierBytes = 0;
  uint8_t ciphertext[kMaxVerifierBytes + kDecryptSpareBytes];
  // The bytes are consumed before the length checks, so a verifier that fails them still leaves
  // the reader at the next element.
  if (!readLe(kVerifierLengthBytes, &verifierBytes) ||
      !readBytes(ciphertext, size_t(verifierBytes))) {
    return fail(PayloadCheck::kVerifierCutShort, at);
  }
  if (verifierBytes == 0) return fail(PayloadCheck::kVerifierEmpty, at);
  // A tail that is not a whole block would decrypt to undefined bytes: the verifier is taken
  // as corrupt rather than half-checked.
  if (!isWholeBlocks(uint32_t(verifierBytes))) return fail(PayloadCheck::kVerifierNotBlocks, at);
  if (cipher_ == nullptr) return true;
  const uint32_t plainBytes = decryptInPlace(ciphertext, uint32_t(verifierBytes));
  *matches = plainBytes == kVerifierPlaintextBytes &&
             equalConstantTime(ciphertext, reinterpret_cast<const uint8_t*>(kVerifierPlaintext),
                               kVerifierPlaintextBytes);
  secureWipe(ciphertext, sizeof ciphertext);
  return true;
}

bool PayloadReader::readEntry(PayloadEntry* entry) {
  entry->offset = position_ - payloadStart_;
  entry->name.clear();
  entry->linkTarget.clear();
  const uint64_t at = position_;
  if (source_ == nullptr) return fail(PayloadCheck::kNoSource, at);
  // The chunk stream broke off mid-stream, so the bytes here are not the start of a record.
  if (chunksBroken_) return fail(PayloadCheck::kAfterBrokenChunks, chunksBrokenAt_);
  uint8_t head[kEntryMarkerBytes + kEntryTypeBytes];
  if (!readBytes(head, sizeof head)) return fail(PayloadCheck::kNoEndRecord, at);
  if (loadLe32(head) != kEntryMarker) return fail(PayloadCheck::kBadEntryMarker, at);
  entry->type = head[kEntryMarkerBytes];
  if (entry->type == kEntryTypeEnd) return true;

  uint64_t nameBytes = 0;
  if (!readLe(kEntryNameLengthBytes, &nameBytes)) return fail(PayloadCheck::kRecordCutShort, at);
  // Stored before the zero check, so the caller sees the length even when the record fails.
  entry->nameBytes = uint16_t(nameBytes);
  if (nameBytes == 0) return fail(PayloadCheck::kNameLengthZero, at);
  uint8_t name[kMaxEntryNameBytes + kDecryptSpareBytes];
  if (!readBytes(name, size_t(nameBytes))) return fail(PayloadCheck::kRecordCutShort, at);
  uint32_t plainBytes = uint32_t(nameBytes);
  if (encrypted_) {
    if (!isWholeBlocks(plainBytes)) return fail(PayloadCheck::kNameNotBlocks, at);
    // Without a cipher the ciphertext is kept and plainBytes stays at the stored length.
    if (cipher_) plainBytes = decryptInPlace(name, plainBytes);
  }
  entry->name.appendN(name, int(plainBytes));

  uint8_t tail[kEntryTailBytes];
  if (!readBytes(tail, sizeof tail)) return fail(PayloadCheck::kRecordCutShort, at);
  entry->fileTime = loadLe64(tail);
  entry->attributes = loadLe32(tail + kEntryTimeBytes);
  // Splitting a link and checking a name both need plaintext, so a name that is still ciphertext
  // is returned without either.
  if (encrypted_ && cipher_ == nullptr) return true;  // the name is not plaintext
  if (entry->type == kEntryTypeLink) {
    std::string linkName;
    if (!splitLinkField(std::string_view(reinterpret_cast<const char*>(name), plainBytes),
                        &linkName, &entry->linkTarget)) {
      return fail(PayloadCheck::kLinkFieldMalformed, at);
    }
    // The split-off name replaces the whole field, so the 0xFF separator and the target are not
    // part of entry->name.
    entry->name.clear();
    entry->name.appendN(linkName.data(), int(linkName.size()));
  }
  // Records of unknown types skip the name check, so they are read and passed on as they are.
  if (entry->type == kEntryTypeDirectory || entry->type == kEntryTypeFile ||
      entry->type == kEntryTypeLink) {
    // A link is named like a file: no trailing separator.
    const uint8_t nameType = entry->type == kEntryTypeLink ? kEntryTypeFile : entry->type;
    const PayloadCheck check =
        checkEntryName(nameType, entry->name.getString(), size_t(entry->name.getSize()));
    if (check != PayloadCheck::kNone) return fail(check, at);
  }
  return true;
}

bool PayloadReader::readChunkHeader(PayloadChunk* chunk) {
  chunk->offset = position_ - payloadStart_;
  const uint64_t at = position_;
  uint64_t header = 0;
  if (!readLe(kChunkHeaderBytes, &header)) {
    return failChunks(PayloadCheck::kChunkHeaderCutShort, at);
  }
  // Only a header of exactly 0 ends the stream; a header with the stored flag and size 0 does not,
  // and in an unencrypted payload it passes these checks as an empty chunk.
  chunk->end = header == kChunkEnd;
  chunk->stored = (header & kChunkStoredFlag) != 0;
  chunk->dataBytes = uint32_t(header & kChunkSizeMask);
  if (chunk->end) return true;
  // S must stay below the chunk buffer, so a size of 2,048,576 itself fails.
  if (chunk->dataBytes >= kChunkBufferBytes) return failChunks(PayloadCheck::kChunkTooLarge, at);
  if (encrypted_ && !isWholeBlocks(chunk->dataBytes)) {
    return failChunks(PayloadCheck::kChunkNotBlocks, at);
  }
  return true;
}

bool PayloadReader::readChunkData(const PayloadChunk& chunk, uint8_t* buf, uint32_t* nBytes) {
  *nBytes = 0;
  if (!readBytes(buf, chunk.dataBytes)) {
    // chunk.offset is a payload offset, so payloadStart_ is added back to give the absolute
    // position that failChunks and fail expect.
    return failChunks(PayloadCheck::kChunkDataCutShort, chunk.offset + payloadStart_);
  }
  *nBytes = chunk.dataBytes;
  if (encrypted_ && cipher_) *nBytes = decryptInPlace(buf, chunk.dataBytes);
  return true;
}

}  // namespace qx
