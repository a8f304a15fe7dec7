// PayloadReader is the one parser of the payload format (layout in payload/payload_marker.h).
// It pulls the payload apart step by step -- marker, header, argument pairs, verifier, entry
// records, chunk headers, chunk data -- and leaves what to do with each piece to its caller:
// the stub's extractor creates files, qxpack's scanner checks and counts. Every rule about
// lengths and limits is checked here, once; a step that fails names its check (PayloadCheck,
// with a short fixed reason) and the payload offset where the element it was reading starts,
// and hands both to an optional reporter.
//
// Reading goes through the reader's own block buffer of kBlockBytes: the small fields of a
// record cost no system call each, and a read of kBlockBytes or more (a large chunk) goes
// straight from the source into the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "payload/payload_marker.h"
#include "text/string_buffer.h"

namespace qx {

class DataSource;
class Rijndael2;

// The checks of the format. kNone: no step has failed.
enum class PayloadCheck : uint8_t {
  kNone,
  kNoSource,             // no source attached
  kNoMarker,             // the source holds no payload marker
  kHeaderCutShort,       // fewer than 6 header bytes
  kArgumentCutShort,     // an argument pair cut short
  kVerifierCutShort,     // the verifier's length byte or bytes cut short
  kVerifierEmpty,        // a verifier of length 0
  kVerifierNotBlocks,    // a verifier that is not whole AES blocks
  kNoEndRecord,          // the payload ends where an entry record or the end record should be
  kBadEntryMarker,       // an entry record without its entry marker
  kRecordCutShort,       // an entry record cut short after its type
  kNameLengthZero,       // an entry name of length 0
  kNameNotBlocks,        // an encrypted name that is not whole AES blocks
  kChunkHeaderCutShort,  // a chunk stream cut short at a chunk header
  kChunkTooLarge,        // a chunk of kChunkBufferBytes or more
  kChunkNotBlocks,       // an encrypted chunk that is 0 bytes or not whole AES blocks
  kChunkDataCutShort,    // chunk data cut short
  kLinkFieldMalformed,   // a link record's name field without a name and a target
  kAfterBrokenChunks,    // an entry record asked for after a chunk stream that ended early
  kNameUnsafe,           // an entry name holding a NUL or leaving the destination
  kNameNotUtf8,          // an entry name that is not UTF-8
  kNameMalformed,        // an entry name with an empty, "." or overlong component
};

// The fixed reason of a check, a few lowercase words ("chunk data cut short").
const char* payloadCheckReason(PayloadCheck check);

// Receives each failed check. The reader keeps no more than the last one.
class PayloadReporter {
 public:
  virtual ~PayloadReporter() = default;
  // `payloadOffset`: where the element being read starts, counted from the marker's first
  // byte (or from where the source was attached, before the marker is found).
  virtual void corruption(uint64_t payloadOffset, PayloadCheck check) = 0;
};

// The header's fields.
struct PayloadHeader {
  uint32_t formatWord = 0;
  bool encrypted = false;  // the encryption flag is not 0
  uint8_t keySizeCode = 0;
  uint32_t keyBits = 128;  // from the key-size code
};

// One entry record. For the end record only `type` (kEntryTypeEnd) and `offset` are set.
struct PayloadEntry {
  uint64_t offset = 0;  // payload offset of the record
  uint8_t type = 0;
  uint16_t nameBytes = 0;  // the name field's length as stored
  StringBuffer name;       // plaintext with a cipher set, else the stored bytes
  std::string linkTarget;  // a link record's target, split off its name field (ours)
  uint64_t fileTime = 0;
  uint32_t attributes = 0;
};

// One chunk header. `end`: the header of 0 that ends a file's chunk stream.
struct PayloadChunk {
  uint64_t offset = 0;  // payload offset of the header
  bool end = false;
  bool stored = false;      // bit 31: the data are the file's bytes, else a deflate stream
  uint32_t dataBytes = 0;   // S, the data bytes that follow the header in the payload
};

class PayloadReader {
 public:
  // The block buffer: one read of the source fills it.
  static constexpr uint32_t kBlockBytes = 64 * 1024;
  // Room a buffer needs after the data that readChunkData decrypts in place into it.
  static constexpr uint32_t kDecryptSpareBytes = 32;

  // No source; the block buffer is allocated here once.
  PayloadReader();
  ~PayloadReader();
  PayloadReader(const PayloadReader&) = delete;
  PayloadReader& operator=(const PayloadReader&) = delete;

  // Reads from `source` (not owned; null detaches) from its current position on. Forgets
  // buffered bytes, the header, the position and the last failure. Requires: nothing else
  // reads the source while it is attached, and it outlives its use here.
  void attach(DataSource* source);
  // The reporter of failed checks (not owned, may be null).
  void setReporter(PayloadReporter* reporter) { reporter_ = reporter; }
  // The cipher that decrypts names, chunks and the verifier of an encrypted payload (not
  // owned, may be null: names and chunks then stay as stored). Requires: keyed (see
  // keyPayloadCipher), and it outlives its use here.
  void setCipher(Rijndael2* cipher) { cipher_ = cipher; }
  // With `on`, payloadCrc() follows every payload byte consumed from the marker on.
  // Requires: set before findMarker.
  void setCrcTracking(bool on) { crcTracking_ = on; }

  // ---- Steps, in payload order. Each false names its check (failedCheck). -----------------

  // Consumes the source up to and including the first place where all 8 marker bytes stand.
  // False (kNoMarker, the source consumed to its end) when there is none.
  bool findMarker();
  // Reads the 6-byte header into *header; the encryption flag decides from now on whether
  // names and chunks are encrypted.
  bool readHeader(PayloadHeader* header);
  // Reads the next argument pair into *name and *value (both replaced). *tableEnd set: the
  // terminator was read, or 200 pairs were read before (no terminator follows the 200th, and
  // nothing is read then); name and value are then left empty.
  bool readArgument(StringBuffer* name, StringBuffer* value, bool* tableEnd);
  // Reads the verifier (length byte L and L bytes; encrypted payloads only). False when cut
  // short, L = 0 or L is not whole AES blocks (the bytes are consumed all the same). Otherwise
  // *matches tells whether it decrypts, with the cipher, to "mgqz" exactly (false without one).
  bool readVerifier(bool* matches);
  // Reads the next entry record's fixed fields and name into *entry; an unknown type is read
  // the same way. The name is decrypted when the payload is encrypted and a cipher is set;
  // entry->name holds it as soon as it is read, also when a later field fails. The name field
  // of a link record (ours, payload/link_record.h) is split into entry->name and
  // entry->linkTarget once it is plaintext; one without both parts fails (kLinkFieldMalformed).
  // entry->name holds it as soon as it is read, also when a later field fails. A directory or
  // file name readable in plaintext must pass checkEntryName (payload/entry_name.h), else the
  // record fails with the check it broke. After a chunk stream that ended without its end
  // header (a chunk header or data cut short, a chunk too large or not whole blocks), nothing
  // is read: what follows is the middle of that stream, not a record, and the call fails with
  // kAfterBrokenChunks at the offset of the chunk header where the stream broke.
  bool readEntry(PayloadEntry* entry);
  // Reads a chunk header of a file record's chunk stream. False for a chunk of
  // kChunkBufferBytes or more, or, when encrypted, one of 0 bytes or not whole AES blocks; its
  // data is not consumed then.
  bool readChunkHeader(PayloadChunk* chunk);
  // Reads the data of `chunk` (just read by readChunkHeader) into `buf` and, when encrypted
  // with a cipher set, decrypts it there; *nBytes receives the bytes now in `buf`. False
  // (kChunkDataCutShort) when the payload ends first. Requires: `buf` has room for
  // chunk.dataBytes + kDecryptSpareBytes.
  bool readChunkData(const PayloadChunk& chunk, uint8_t* buf, uint32_t* nBytes);
  // Reads up to `maxBytes` of whatever follows (after the end record: an integrity record)
  // into `buf`; *nBytes receives the count, fewer when the source ends.
  void readRest(uint8_t* buf, size_t maxBytes, size_t* nBytes);
  // Reads exactly `nBytes` into `buf`, unchecked: for callers that read a field the format
  // leaves to them. False when the source ends first (what there was is consumed).
  bool readBytes(void* buf, size_t nBytes);

  // ---- State ---------------------------------------------------------------------------------

  // Bytes consumed since the source was attached (buffered bytes not yet consumed excluded).
  uint64_t position() const { return position_; }
  // Where the marker starts, counted as position() is; 0 until findMarker succeeds.
  uint64_t payloadStart() const { return payloadStart_; }
  // position() counted from the marker's first byte.
  uint64_t payloadOffset() const { return position_ - payloadStart_; }
  bool encrypted() const { return encrypted_; }
  // CRC-32 of the payload bytes consumed from the marker on (see setCrcTracking).
  uint32_t payloadCrc() const;
  // The last failed check, kNone when none failed, and the payload offset it names.
  PayloadCheck failedCheck() const { return failedCheck_; }
  uint64_t failureOffset() const { return failureOffset_; }
  const char* failureReason() const { return payloadCheckReason(failedCheck_); }

 private:
  // Makes at least `nBytes` (at most kBlockBytes) readable at next_, reading the source.
  // False when it ends first; whatever it delivered stays buffered.
  bool fill(size_t nBytes);
  // Moves past `nBytes` buffered bytes, which the CRC follows when tracking is on.
  void consume(size_t nBytes);
  // Records and reports a failed check of the element starting at payload offset `offset`.
  bool fail(PayloadCheck check, uint64_t offset);
  // fail() for a chunk stream broken at the chunk header at position `offset`: no record
  // follows it.
  bool failChunks(PayloadCheck check, uint64_t offset);
  // readBytes into a little-endian field of `nBytes` bytes.
  bool readLe(size_t nBytes, uint64_t* value);
  // Decrypts `nBytes` at `buf` in place; answers the plaintext's length.
  uint32_t decryptInPlace(uint8_t* buf, uint32_t nBytes);

  DataSource* source_ = nullptr;
  std::unique_ptr<uint8_t[]> block_;  // kBlockBytes
  const uint8_t* next_ = nullptr;     // first unconsumed buffered byte
  const uint8_t* end_ = nullptr;      // just after the last buffered byte
  uint64_t position_ = 0;
  uint64_t payloadStart_ = 0;
  bool encrypted_ = false;
  uint32_t argumentsRead_ = 0;
  PayloadReporter* reporter_ = nullptr;
  Rijndael2* cipher_ = nullptr;
  bool crcTracking_ = false;
  bool crcOn_ = false;     // tracking and past the marker's start
  uint32_t crcReg_ = 0;    // the CRC register, preset at the marker
  PayloadCheck failedCheck_ = PayloadCheck::kNone;
  uint64_t failureOffset_ = 0;
  bool chunksBroken_ = false;      // a chunk stream ended without its end header
  uint64_t chunksBrokenAt_ = 0;    // the position of the chunk header where it broke
};

}  // namespace qx
