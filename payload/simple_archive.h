// SimpleArchive reads the payload appended to the self-extractor's executable (layout in
// payload/payload_marker.h): it finds the marker, reads the header and the argument table into
// a HashMap, and checks the password against the verifier. It only ever reads forward from the
// source, each step continuing where the previous one stopped:
//   setSource -> findPayloadMarker -> readHeader -> readArguments
//             -> [encrypted: setPassword, verifyPassword once] -> entries
#pragma once

#include <cstdint>

#include "crypto/rijndael.h"
#include "payload/hash_map.h"
#include "text/data_buffer.h"
#include "text/string_buffer.h"

namespace qx {

class DataSource;

// Progress callback of the entry extraction.
class SaProgress {
 public:
  virtual ~SaProgress() = default;
  // `consumed`: payload bytes consumed since the last report; `produced`: bytes of file data
  // produced since then (record bytes counted as for `consumed`). The base does nothing.
  virtual void reportProgress(uint32_t consumed, uint32_t produced) {
    (void)consumed;
    (void)produced;
  }
};

// Fills `out` (cleared first) with the AES key of a payload password: MD5(P) for 128-bit keys;
// MD5(P) followed by the first 8 (192-bit) or all 16 (256-bit) bytes of MD5(P followed by the
// byte "2") otherwise. P is the password's bytes without terminator; null counts as empty.
// `keyBits` other than 128 and 192 gives a 256-bit key. Shared by the reader and the writer.
void derivePayloadKey(const char* password, uint32_t keyBits, DataBuffer& out);

// Key bits for a header's key-size code: 0 -> 128, 1 -> 192, anything else -> 256.
uint32_t keyBitsForCode(uint8_t keySizeCode);

class SimpleArchive {
 public:
  static constexpr uint32_t kArgumentBuckets = 400;

  // No source, not encrypted, key bits 128, empty password, empty argument table; the chunk
  // buffer (kChunkBufferBytes) is allocated here once.
  SimpleArchive();
  // Wipes the stored password and frees the chunk buffer; the source is not deleted (it
  // belongs to whoever made it).
  virtual ~SimpleArchive();
  SimpleArchive(const SimpleArchive&) = delete;
  SimpleArchive& operator=(const SimpleArchive&) = delete;

  // Attaches `source` without taking ownership. Requires: it outlives its use by this object.
  void setSource(DataSource* source);

  // Positions the source just after the first occurrence of the 8-byte marker at or after its
  // current position. False when there is no source or no marker (the source is then at its end).
  bool findPayloadMarker();

  // Reads the 6-byte header: sets the encryption flag (byte 4 non-zero) and the key bits (byte
  // 5). The format word is not examined. False when there is no source or fewer than 6 bytes.
  bool readHeader();

  // Reads the argument table into the table of arguments: pairs until a name length of 0, or at
  // most 200 pairs (no terminator is read after the 200th). A later duplicate name wins. False
  // when there is no source or the table is cut short; pairs already read are kept.
  bool readArguments();

  // Clears `out`, then copies the value of argument `name` (case-sensitive) into it. False,
  // with `out` empty, when `name` is null or absent; an empty value answers true.
  bool getArgument(const char* name, StringBuffer& out) const;

  // The header's encryption flag (false until the header is read).
  bool isEncrypted() const { return encrypted_; }

  // 128, 192 or 256 from the header's key-size code; 128 until the header is read.
  uint32_t keyBits() const { return keyBits_; }

  // Stores a copy of `password` (null stores the empty text) for verifyPassword.
  void setPassword(const char* password);

  // Clears `out` and fills it with the key of `password` for this archive's key bits.
  void deriveKey(const char* password, DataBuffer& out) const;

  // Sets the cipher's key from the stored password, then reads the verifier (length byte L and
  // L bytes) and answers true exactly when it decrypts to "mgqz". False, without reading, when
  // the payload is not encrypted; false when the verifier is cut short, L is 0, or L is not a
  // multiple of the AES block size (a corrupt verifier). The key stays set whatever the result.
  // Requires: called once, after readArguments; the verifier is consumed.
  bool verifyPassword();

  // Reads the next entry record and creates what it describes below the current directory (names
  // resolve against it), with the entry's time and, for files, its attributes unless they are
  // 0x20 (archive only). A file record's chunks are written as they come; a chunk stream that
  // ends early (a header or chunk data missing, or a chunk of kChunkBufferBytes or more) leaves
  // the file with what was written and still answers true. Each directory, and each chunk of a
  // file, is reported to `progress` (may be null): a directory with (N + 17, N + 17), a file's
  // first chunk with (N + 17 + 4 + S, N + 17 + 4 + produced), every later chunk with (4 + S,
  // 4 + produced), where N is the name field's length, S the chunk's payload bytes and produced
  // the bytes it decoded to.
  //   true, done set:    the end record was read; nothing follows.
  //   true, done clear:  one entry was created (or skipped, for a type other than 0, 1 and 2).
  //   false, done set:   the record cannot be read (no source, bad entry marker, cut short, name
  //                      length 0); its name would leave the current directory (see
  //                      isContainedEntryName); an encrypted name or chunk is 0 bytes or not
  //                      whole AES blocks long; its directory or file cannot be created; or a
  //                      write to the file failed (the file is closed as it stands). The caller
  //                      stops.
  // Requires: the source stands at an entry record (after the arguments and, when encrypted,
  // after verifyPassword, which keys the cipher). The current directory is the same after a
  // call as before it.
  bool extractNextEntry(bool& done, SaProgress* progress);

  // The UTF-8 name of the entry that the last extractNextEntry call read (after decryption), or
  // empty when that call read no name. Lets a caller say which entry a failure concerns.
  const char* lastEntryName() const { return lastEntryName_.getString(); }

  // What the last extractNextEntry call read of its record besides the name: the type, time
  // and attributes (all 0 until read) and, for a file, the bytes its chunks decoded to.
  struct EntryInfo {
    uint8_t type = 0;
    uint64_t fileTime = 0;
    uint32_t attributes = 0;
    uint64_t size = 0;
  };
  const EntryInfo& lastEntry() const { return lastEntry_; }

  // When on, extractNextEntry reads and decodes every entry as documented but creates nothing
  // and writes nothing (listing and checking a payload). Off at construction.
  void setCreateNothing(bool on) { createNothing_ = on; }
  bool createsNothing() const { return createNothing_; }

  // ---- For the entry extraction, which reads on from where the steps above stopped ----

  // The attached source, or null.
  DataSource* source() const { return source_; }
  // The cipher, keyed by verifyPassword: CBC, zero IV, PKCS#7.
  Rijndael2& cipher() { return cipher_; }
  // Room after a chunk in the chunk buffer: the deflate decoder reads 4 bytes past its input,
  // and decrypting in place asks for 32 bytes beyond the ciphertext.
  static constexpr uint32_t kChunkBufferSpareBytes = 32;
  // The chunk buffer: kChunkBufferBytes for a chunk's data, then kChunkBufferSpareBytes.
  uint8_t* chunkBuffer() { return chunkBuffer_; }
  // Reads exactly `nBytes` into `buf`. False when there is no source or it delivers fewer.
  // `nBytes` = 0 reads nothing and answers true.
  bool readExact(void* buf, uint32_t nBytes);
  // Remembers the name that lastEntryName() answers.
  void setLastEntryName(const StringBuffer& name) { lastEntryName_.setFromSb(name); }
  void clearLastEntryName() { lastEntryName_.clear(); }
  EntryInfo& lastEntryInfo() { return lastEntry_; }

 private:
  Rijndael2 cipher_;
  HashMap arguments_;
  DataSource* source_ = nullptr;
  bool encrypted_ = false;
  uint32_t keyBits_ = 128;
  StringBuffer password_;
  StringBuffer lastEntryName_;
  EntryInfo lastEntry_;
  bool createNothing_ = false;
  uint8_t* chunkBuffer_;
};

}  // namespace qx
