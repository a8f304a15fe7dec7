// PayloadWriter writes a payload byte for byte in the layout of payload/payload_marker.h:
// marker, header, argument table, verifier, directory and file records with their chunk
// streams, end record. Files are cut into pieces (1 MiB by default); each piece becomes one
// chunk made by a ChunkMaker: compressed by a ChunkCompressor when one is set and that makes it
// smaller, stored otherwise. With a password, names, chunks and the verifier are each
// encrypted on their own with AES-CBC (zero IV, PKCS#7) under the key of derivePayloadKey.
//
// The output goes to memory (bytes()) or to a file (openFile), through a buffer of
// kOutputBufferBytes so that a payload of small records costs few write calls. Besides the well-formed
// sequence (writeStart, addDirectory / addFile or beginFile..endFile, writeEndRecord) the
// piece writers below can produce payloads that no packager would make, for tests of readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/rijndael.h"
#include "payload/chunk_maker.h"
#include "payload/payload_marker.h"
#include "platform/platform.h"
#include "text/log_base.h"

namespace qx {

// One argument of the table: name (1 to 65,535 bytes) and value (0 to 65,535 bytes), any bytes.
using PayloadArgument = std::pair<std::string, std::string>;

class PayloadWriter {
 public:
  static constexpr uint32_t kDefaultPieceBytes = 1u << 20;
  // The largest piece whose chunk still fits the reader's limit once stored and encrypted:
  // PKCS#7 adds up to one AES block, and S may be at most kMaxChunkDataBytes.
  static constexpr uint32_t kMaxPieceBytes = kMaxChunkDataBytes - kAesBlockBytes;  // 2,048,559

  // Writes to memory until openFile is called.
  PayloadWriter();
  // Closes an open output file (without reporting errors).
  virtual ~PayloadWriter();
  PayloadWriter(const PayloadWriter&) = delete;
  PayloadWriter& operator=(const PayloadWriter&) = delete;

  // ---- Output --------------------------------------------------------------------------------

  static constexpr size_t kOutputBufferBytes = 1u << 20;

  // Sends everything written from now on to the file at `utf8Path`: created or truncated, or,
  // with `append`, opened (created when absent) and written after its current end, as when a
  // payload is appended to a copy of the stub. False when the file cannot be opened.
  bool openFile(const char* utf8Path, bool append, LogBase* log);
  // Writes what is still buffered and closes the output file. False when none is open or
  // writing or closing fails.
  bool closeFile(LogBase* log);
  // The bytes written to memory (empty once output goes to a file).
  const std::vector<uint8_t>& bytes() const { return memory_; }
  // The number of bytes written so far, to memory or file.
  uint64_t bytesWritten() const { return nWritten_; }
  // From now on, crc() follows every byte written (a payload's integrity record covers the
  // payload, not the stub in front of it).
  void startCrc();
  // CRC-32 of the bytes written since startCrc.
  uint32_t crc() const;

  // ---- Settings (before the pieces they affect are written) ------------------------------------

  // Encrypts names, chunks and the verifier with the key of `password` for `keyBits` (128, 192
  // or 256; other values are taken as 256), and sets the header's encryption flag to 1 and its
  // key-size code to match. Null or "" turns encryption off (flag 0, code 0).
  void setPassword(const char* password, uint32_t keyBits);
  // Fixes the header's three fields as writeHeader writes them, before or after setPassword,
  // which then no longer changes them; encryption of names and chunks follows setPassword only.
  void setHeaderFields(uint32_t formatWord, uint8_t encryptionFlag, uint8_t keySizeCode);
  // Size of the pieces a file is cut into. False, leaving the size unchanged, outside
  // 1..kMaxPieceBytes.
  bool setPieceBytes(uint32_t nBytes);
  // The compressor for file pieces, or null to store every piece. Not owned; must outlive the
  // writes that use it.
  void setCompressor(ChunkCompressor* compressor) { compressor_ = compressor; }

  bool encrypting() const { return encrypting_; }

  // ---- The well-formed sequence ----------------------------------------------------------------

  // Writes marker, header, the argument table and, when encrypting, the verifier of "mgqz".
  // False (nothing written) for more than 200 arguments, a name of 0 or more than 65,535
  // bytes, or a value of more than 65,535 bytes; false on an output failure.
  bool writeStart(const std::vector<PayloadArgument>& arguments, LogBase* log);
  // A directory record (type 1). `name` uses "/" and should end with "/".
  bool addDirectory(std::string_view name, uint64_t fileTime, uint32_t attributes, LogBase* log);
  // A complete file record (type 2) with the chunks of `nBytes` bytes at `data`.
  bool addFile(std::string_view name, uint64_t fileTime, uint32_t attributes, const void* data,
               size_t nBytes, LogBase* log);
  // A file record written in steps, for contents that are not held in memory at once:
  // beginFile, any number of appendFileData, endFile. False when a file is already begun
  // (beginFile) or none is (appendFileData, endFile).
  bool beginFile(std::string_view name, uint64_t fileTime, uint32_t attributes, LogBase* log);
  bool appendFileData(const void* data, size_t nBytes, LogBase* log);
  bool endFile(LogBase* log);
  // A link record (ours, type kEntryTypeLink): the symbolic link `name` (relative, "/"
  // separators) holding `target`. Its name field is `name`, the byte 0xFF and `target`
  // (payload/link_record.h), encrypted like any name; it has no chunk stream. Readers built to
  // the format skip it. False when the name or target is empty or holds 0xFF (the field would
  // not split back), or the field is too long.
  bool addLink(std::string_view name, std::string_view target, uint64_t fileTime,
               uint32_t attributes, LogBase* log);
  // The end record: entry marker and type 0.
  bool writeEndRecord(LogBase* log);

  // ---- Pieces, also for malformed payloads ---------------------------------------------------

  bool writeRaw(const void* data, size_t nBytes, LogBase* log);
  bool writeUint16(uint16_t v, LogBase* log);
  bool writeUint32(uint32_t v, LogBase* log);
  bool writeMarker(LogBase* log);
  // The 6-byte header from the current settings.
  bool writeHeader(LogBase* log);
  // One argument pair. False for a name or value longer than 65,535 bytes (an empty name is
  // written as it is and reads as the terminator).
  bool writeArgument(std::string_view name, std::string_view value, LogBase* log);
  // The 2-byte terminator of the argument table.
  bool writeArgumentTerminator(LogBase* log);
  // The verifier: the length byte, then the encryption of `plaintext` (of "mgqz" for the
  // overload without it). False when not encrypting or the ciphertext exceeds 255 bytes.
  bool writeVerifier(LogBase* log);
  bool writeVerifierOf(std::string_view plaintext, LogBase* log);
  // A length byte of `nBytes` and the bytes as they are. False for more than 255 bytes.
  bool writeRawVerifier(const void* data, size_t nBytes, LogBase* log);
  // Entry marker, `type` (any value), name (encrypted when encrypting), time and attributes.
  // False for an empty name or one whose written form exceeds 65,535 bytes.
  bool writeEntryHeader(uint8_t type, std::string_view name, uint64_t fileTime, uint32_t attributes,
                        LogBase* log);
  // One chunk of the file's bytes, or of a deflate stream made elsewhere; encrypted when
  // encrypting. False when the chunk's data would exceed kMaxChunkDataBytes.
  bool writeStoredChunk(const void* data, size_t nBytes, LogBase* log);
  bool writeCompressedChunk(const void* deflateStream, size_t nBytes, LogBase* log);
  // The 4 zero bytes that end a chunk stream.
  bool writeChunkEnd(LogBase* log);

 private:
  // Sends bytes to the output (buffered when it is a file) and the CRC.
  bool emit(const void* data, size_t nBytes, LogBase* log);
  // Writes the buffered bytes to the file and empties the buffer.
  bool flushOutput(LogBase* log);
  bool writeOut(const uint8_t* p, size_t nBytes, LogBase* log);
  // The cipher when encrypting, else null.
  Rijndael2* chunkCipher() { return encrypting() ? &cipher_ : nullptr; }
  bool writeChunk(bool stored, const void* data, size_t nBytes, LogBase* log);
  // Writes the pending piece as one chunk (compressed when that helps) and empties it.
  bool flushPiece(LogBase* log);

  std::vector<uint8_t> memory_;
  platform::FileHandle file_ = platform::kInvalidHandle;
  std::vector<uint8_t> pending_;  // file output not yet written
  uint64_t nWritten_ = 0;
  bool crcOn_ = false;
  uint32_t crcReg_ = 0;

  uint32_t formatWord_ = kPayloadFormatWord;
  uint8_t encryptionFlag_ = 0;
  uint8_t keySizeCode_ = kKeySizeCode128;
  bool headerOverridden_ = false;  // setHeaderFields was called: setPassword keeps the fields
  bool encrypting_ = false;        // names, chunks and the verifier are encrypted
  Rijndael2 cipher_;

  uint32_t pieceBytes_ = kDefaultPieceBytes;
  ChunkCompressor* compressor_ = nullptr;
  bool inFile_ = false;
  std::vector<uint8_t> piece_;  // file bytes not yet written as a chunk
  std::vector<uint8_t> chunk_;  // scratch: the chunk being written
};

}  // namespace qx
