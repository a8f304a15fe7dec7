// SimpleArchive reads the payload appended to the self-extractor's executable (layout in
// payload/payload_marker.h) through its PayloadReader: it finds the marker, reads the header
// and the argument table into a HashMap, checks the password against the verifier, and
// extracts the entries (EntryExtractor). It only ever reads forward from the source, each step
// continuing where the previous one stopped:
//   setSource -> findPayloadMarker -> readHeader -> readArguments
//             -> [encrypted: setPassword, verifyPassword once] -> entries
#pragma once

#include <cstdint>

#include "crypto/rijndael.h"
#include "payload/hash_map.h"
#include "payload/payload_key.h"
#include "payload/payload_reader.h"
#include "payload/pending_links.h"
#include "platform/platform.h"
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

class SimpleArchive {
 public:
  static constexpr uint32_t kArgumentBuckets = 400;

  // Room after a chunk in the chunk buffer: decrypting in place needs it, and the deflate
  // decoder reads a few bytes past its input.
  static constexpr uint32_t kChunkBufferSpareBytes = PayloadReader::kDecryptSpareBytes;

  // No source, not encrypted, key bits 128, empty password, empty argument table; the chunk
  // buffer (kChunkBufferBytes + kChunkBufferSpareBytes) is allocated here once.
  SimpleArchive();
  // Wipes the stored password and frees the chunk buffer; the source is not deleted (it
  // belongs to whoever made it).
  virtual ~SimpleArchive();
  SimpleArchive(const SimpleArchive&) = delete;
  SimpleArchive& operator=(const SimpleArchive&) = delete;

  // Attaches `source` without taking ownership; the archive reads it from its current position
  // through a block buffer. Requires: it outlives its use by this object, and nothing else
  // reads it meanwhile.
  void setSource(DataSource* source);

  // Reads on just past the first occurrence of the 8-byte marker at or after the source's
  // position (reader().position() tells where; the source itself may stand a block further).
  // False when there is no source or no marker (the source is then at its end).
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
  //                      length 0); the previous file's chunk stream ended early, so no record
  //                      follows it; its name breaks the name rule (checkEntryName: a NUL, a
  //                      name leaving the current directory, not UTF-8, malformed); an
  //                      encrypted name or chunk is 0 bytes or not whole AES blocks long; its
  //                      directory or file cannot be created; a write to the file failed (the
  //                      file is closed as it stands); or, with link support, a link record
  //                      breaks the containment rule (when read, or at the end record, where
  //                      the links are created). The caller stops.
  // Requires: the source stands at an entry record (after the arguments and, when encrypted,
  // after verifyPassword, which keys the cipher). The current directory is the same after a
  // call as before it.
  bool extractNextEntry(bool& done, SaProgress* progress);

  // The UTF-8 name of the entry that the last extractNextEntry call read (after decryption), or
  // empty when that call read no name. Lets a caller say which entry a failure concerns.
  const char* lastEntryName() const { return lastEntryName_.getString(); }
  // The entry that the last extractNextEntry call read (its type, name, and a link's target).
  const PayloadEntry& lastEntry() const { return lastEntry_; }
  // True when the last extractNextEntry call read a record and created nothing for it (a type
  // other than 0, 1 and 2 that this archive does not create; a link with links off).
  bool lastEntrySkipped() const { return lastEntrySkipped_; }

  // Symbolic links (ours, payload/link_record.h): on, link records are kept while the other
  // entries are extracted and created when the end record is read, each only when it stays
  // inside the destination (else extractNextEntry answers false there, naming it); off, they
  // are skipped like any record of a type the format does not know. On by default where the
  // platform creates links (platform::kSymbolicLinks). Requires: set before the first entry.
  void setLinkSupport(bool on) { linkSupport_ = on; }

  // The payload's parser, standing where the last step stopped: its position and, after a
  // failed step, the check that failed.
  const PayloadReader& reader() const { return reader_; }

 private:
  Rijndael2 cipher_;
  HashMap arguments_;
  PayloadReader reader_;
  bool encrypted_ = false;
  uint32_t keyBits_ = 128;
  StringBuffer password_;
  StringBuffer lastEntryName_;
  PayloadEntry lastEntry_;
  bool lastEntrySkipped_ = false;
  bool linkSupport_ = platform::kSymbolicLinks;
  PendingLinks links_;
  uint8_t* chunkBuffer_;
};

}  // namespace qx
