/*
 * PayloadWriter sends every byte through emit, which advances the byte count and, after startCrc,
 * the CRC, then appends to memory or, once openFile has succeeded, to a pending buffer that
 * writeOut drains in calls of at most kMaxWriteCall bytes. Settings are member state that later
 * writes read, so a password, header fields, piece size or compressor must be set before the
 * pieces they affect. The well-formed sequence checks its input before writing, then builds
 * records from the piece writers. File data collects in piece_ and each full piece becomes one
 * chunk through ChunkMaker; endFile writes the remainder and the chunk terminator, and inFile_
 * keeps other records from starting while a file is open.
 */
#include "payload/payload_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "compress/zip_crc.h"
#include "payload/link_record.h"
#include "payload/payload_key.h"
#include "text/byte_order.h"

namespace qx {

namespace {

// writeOut cuts larger runs into calls of at most 1,073,741,824 bytes.
constexpr uint32_t kMaxWriteCall = 1u << 30;  // one platform write at most

// Logs the size as decimal text under `name`.
void logSize(LogBase* log, const char* name, size_t value) {
  logData(log, name, std::to_string(value).c_str());
}

}  // namespace

PayloadWriter::PayloadWriter() = default;

PayloadWriter::~PayloadWriter() {
  // A null log: errors on this close are not reported.
  if (file_ != platform::kInvalidHandle) closeFile(nullptr);
}

// ---- Output --------------------------------------------------------------------------------

bool PayloadWriter::openFile(const char* utf8Path, bool append, LogBase* log) {
  // An earlier file is flushed and closed first, so its buffered bytes are not lost.
  if (file_ != platform::kInvalidHandle) closeFile(log);
  const auto disposition =
      append ? platform::Disposition::kOpenAlways : platform::Disposition::kCreateAlways;
  platform::FileHandle h =
      platform::createFile(utf8Path, platform::kAccessWrite, 0, disposition, 0);
  if (h == platform::kInvalidHandle) {
    const uint32_t err = platform::lastError();
    logError(log, "Failed to open payload output file");
    logData(log, "filename", utf8Path ? utf8Path : "");
    logData(log, "osErrorInfo", platform::errorText(err).c_str());
    return false;
  }
  // With append the bytes go after the existing contents; on failure the new handle is closed and
  // the writer's output is unchanged.
  if (append && !platform::seekFile(h, 0, platform::SeekOrigin::kEnd, nullptr)) {
    logError(log, "Failed to seek to the end of the payload output file");
    logData(log, "filename", utf8Path);
    platform::closeFile(h);
    return false;
  }
  file_ = h;
  // Bytes already written to memory are dropped, not copied into the file, though bytesWritten
  // still counts them.
  memory_.clear();
  pending_.reserve(kOutputBufferBytes);
  return true;
}

bool PayloadWriter::closeFile(LogBase* log) {
  if (file_ == platform::kInvalidHandle) return false;
  // The handle is invalidated even when flushing or closing fails, so the destructor does not
  // close it a second time.
  const bool flushed = flushOutput(log);
  const bool closed = platform::closeFile(file_);
  file_ = platform::kInvalidHandle;
  if (!closed) logError(log, "Failed to close payload output file");
  return flushed && closed;
}

bool PayloadWriter::emit(const void* data, size_t nBytes, LogBase* log) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The CRC and the count cover bytes when they are emitted, before a buffered file write has
  // happened.
  if (crcOn_) crcReg_ = ZipCRC::updateRegister(crcReg_, p, nBytes);
  nWritten_ += nBytes;
  if (file_ == platform::kInvalidHandle) {
    memory_.insert(memory_.end(), p, p + nBytes);
    return true;
  }
  // The buffer is flushed before it would overflow, so bytes reach the file in the order written.
  if (pending_.size() + nBytes > kOutputBufferBytes && !flushOutput(log)) return false;
  // Runs of at least a buffer's size go straight out; the buffer can only have escaped the flush
  // above when it was empty and nBytes is exactly kOutputBufferBytes, so order still holds.
  if (nBytes >= kOutputBufferBytes) return writeOut(p, nBytes, log);
  pending_.insert(pending_.end(), p, p + nBytes);
  return true;
}

bool PayloadWriter::flushOutput(LogBase* log) {
  const bool ok = writeOut(pending_.data(), pending_.size(), log);
  // The buffer is emptied even when writing failed.
  pending_.clear();
  return ok;
}

bool PayloadWriter::writeOut(const uint8_t* p, size_t nBytes, LogBase* log) {
  while (nBytes > 0) {
    const uint32_t n = uint32_t(std::min<size_t>(nBytes, kMaxWriteCall));
    uint32_t written = 0;
    // A call that writes nothing counts as a failure, so the loop cannot spin; partial writes
    // advance by what was written.
    if (!platform::writeFile(file_, p, n, &written) || written == 0) {
      logError(log, "Failed to write payload output file");
      logData(log, "osErrorInfo", platform::errorText(platform::lastError()).c_str());
      return false;
    }
    p += written;
    nBytes -= written;
  }
  return true;
}

// ---- Settings --------------------------------------------------------------------------------

void PayloadWriter::setPassword(const char* password, uint32_t keyBits) {
  // Null or "" turns encryption off.
  const bool on = password && *password;
  // After setHeaderFields the header keeps the fields given there; encrypting_ and the key still
  // follow the password.
  if (!headerOverridden_) {
    encryptionFlag_ = on ? 1 : 0;
    keySizeCode_ = on ? keySizeCodeForBits(keyBits) : kKeySizeCode128;
  }
  encrypting_ = on;
  // Turning encryption off leaves the old key in cipher_, but chunkCipher then returns null and
  // names are not encrypted.
  if (on) keyPayloadCipher(password, keyBits, &cipher_);
}

void PayloadWriter::setHeaderFields(uint32_t formatWord, uint8_t encryptionFlag,
                                    uint8_t keySizeCode) {
  headerOverridden_ = true;
  formatWord_ = formatWord;
  encryptionFlag_ = encryptionFlag;
  keySizeCode_ = keySizeCode;
}

bool PayloadWriter::setPieceBytes(uint32_t nBytes) {
  // Pieces of 0 bytes, or larger than kMaxPieceBytes, are refused and the size is left as it was.
  if (nBytes == 0 || nBytes > kMaxPieceBytes) return false;
  pieceBytes_ = nBytes;
  return true;
}

void PayloadWriter::startCrc() {
  crcOn_ = true;
  // The register starts at the preset and crc() xors it off again, the usual CRC-32 pre- and
  // post-conditioning.
  crcReg_ = kZipCrcPreset;
}

uint32_t PayloadWriter::crc() const { return crcReg_ ^ kZipCrcPreset; }

// ---- Pieces ----------------------------------------------------------------------------------

bool PayloadWriter::writeRaw(const void* data, size_t nBytes, LogBase* log) {
  return emit(data, nBytes, log);
}

bool PayloadWriter::writeUint16(uint16_t v, LogBase* log) {
  uint8_t b[2];
  // Little-endian, as the store helpers write them.
  storeLe16(b, v);
  return emit(b, sizeof b, log);
}

bool PayloadWriter::writeUint32(uint32_t v, LogBase* log) {
  uint8_t b[4];
  storeLe32(b, v);
  return emit(b, sizeof b, log);
}

bool PayloadWriter::writeMarker(LogBase* log) {
  uint8_t marker[kPayloadMarkerBytes];
  payloadMarkerBytes(marker);
  return emit(marker, sizeof marker, log);
}

bool PayloadWriter::writeHeader(LogBase* log) {
  uint8_t header[kHeaderBytes];
  // The format word takes the first four bytes, little-endian; flag and key-size code go at their
  // fixed offsets.
  storeLe32(header, formatWord_);
  header[kHeaderEncryptionFlagOffset] = encryptionFlag_;
  header[kHeaderKeySizeCodeOffset] = keySizeCode_;
  return emit(header, sizeof header, log);
}

bool PayloadWriter::writeArgument(std::string_view name, std::string_view value, LogBase* log) {
  // Checked before the uint16_t casts below, where a length of 65,536 would wrap to 0 and read as
  // the terminator.
  if (name.size() > kMaxArgumentTextBytes || value.size() > kMaxArgumentTextBytes) {
    logError(log, "Argument name or value is too long");
    logSize(log, "nameBytes", name.size());
    logSize(log, "valueBytes", value.size());
    return false;
  }
  // Length, name, length, value; && stops at the first failed emit, leaving what was already
  // written.
  return writeUint16(uint16_t(name.size()), log) && emit(name.data(), name.size(), log) &&
         writeUint16(uint16_t(value.size()), log) && emit(value.data(), value.size(), log);
}

bool PayloadWriter::writeArgumentTerminator(LogBase* log) { return writeUint16(0, log); }

bool PayloadWriter::writeVerifier(LogBase* log) {
  return writeVerifierOf(std::string_view(kVerifierPlaintext, kVerifierPlaintextBytes), log);
}

bool PayloadWriter::writeVerifierOf(std::string_view plaintext, LogBase* log) {
  if (!encrypting()) {
    logError(log, "A verifier needs a password");
    return false;
  }
  // Checked before encrypting; padding lengthens the ciphertext, so writeRawVerifier checks the
  // length again.
  if (plaintext.size() > kMaxVerifierBytes) {
    logError(log, "Verifier is too long");
    logSize(log, "nBytes", plaintext.size());
    return false;
  }
  std::vector<uint8_t> cipherText;
  encryptPayloadBytes(&cipher_, plaintext.data(), plaintext.size(), &cipherText);
  return writeRawVerifier(cipherText.data(), cipherText.size(), log);
}

bool PayloadWriter::writeRawVerifier(const void* data, size_t nBytes, LogBase* log) {
  if (nBytes > kMaxVerifierBytes) {
    logError(log, "Verifier is too long");
    logSize(log, "nBytes", nBytes);
    return false;
  }
  // Fits the length byte because nBytes is at most kMaxVerifierBytes.
  const uint8_t length = uint8_t(nBytes);
  return emit(&length, kVerifierLengthBytes, log) && emit(data, nBytes, log);
}

bool PayloadWriter::writeEntryHeader(uint8_t type, std::string_view name, uint64_t fileTime,
                                     uint32_t attributes, LogBase* log) {
  if (name.size() > kMaxEntryNameBytes) {
    logError(log, "Entry name is empty or too long");
    logSize(log, "nameBytes", name.size());
    return false;
  }
  std::vector<uint8_t> nameBytes(name.begin(), name.end());
  // An empty name stays empty and is refused below; encryption pads to whole blocks, so the 1-byte
  // name "f" becomes 16 bytes.
  if (encrypting() && !name.empty()) {
    encryptPayloadBytes(&cipher_, name.data(), name.size(), &nameBytes);
  }
  // Checked again on the written form, which encryption may lengthen past the limit.
  if (nameBytes.empty() || nameBytes.size() > kMaxEntryNameBytes) {
    logError(log, "Entry name is empty or too long");
    logSize(log, "nameBytes", nameBytes.size());
    return false;
  }
  // Marker, type and name length come before the name bytes; time and attributes follow them.
  uint8_t head[kEntryMarkerBytes + kEntryTypeBytes + kEntryNameLengthBytes];
  storeLe32(head, kEntryMarker);
  head[kEntryMarkerBytes] = type;
  storeLe16(head + kEntryMarkerBytes + kEntryTypeBytes, uint16_t(nameBytes.size()));
  uint8_t tail[kEntryTimeBytes + kEntryAttributesBytes];
  storeLe64(tail, fileTime);
  storeLe32(tail + kEntryTimeBytes, attributes);
  return emit(head, sizeof head, log) && emit(nameBytes.data(), nameBytes.size(), log) &&
         emit(tail, sizeof tail, log);
}

bool PayloadWriter::writeChunk(bool stored, const void* data, size_t nBytes, LogBase* log) {
  // No compressor: the chunk is encoded exactly as asked, stored bytes or a given deflate stream;
  // chunk_ is reused scratch.
  ChunkMaker maker(nullptr, chunkCipher());
  return maker.encodeChunk(stored, data, nBytes, &chunk_, log) &&
         emit(chunk_.data(), chunk_.size(), log);
}

bool PayloadWriter::writeStoredChunk(const void* data, size_t nBytes, LogBase* log) {
  return writeChunk(true, data, nBytes, log);
}

bool PayloadWriter::writeCompressedChunk(const void* deflateStream, size_t nBytes, LogBase* log) {
  return writeChunk(false, deflateStream, nBytes, log);
}

bool PayloadWriter::writeChunkEnd(LogBase* log) { return writeUint32(kChunkEnd, log); }

// ---- The well-formed sequence ----------------------------------------------------------------

bool PayloadWriter::writeStart(const std::vector<PayloadArgument>& arguments, LogBase* log) {
  // Everything is validated before the first byte, so a refused start writes nothing.
  if (arguments.size() > kMaxArgumentPairs) {
    logError(log, "Too many arguments");
    logSize(log, "count", arguments.size());
    return false;
  }
  for (const PayloadArgument& a : arguments) {
    if (a.first.empty() || a.first.size() > kMaxArgumentTextBytes ||
        a.second.size() > kMaxArgumentTextBytes) {
      logError(log, "Argument name is empty, or name or value is too long");
      logData(log, "name", a.first.substr(0, 64).c_str());
      return false;
    }
  }
  if (!writeMarker(log) || !writeHeader(log)) return false;
  for (const PayloadArgument& a : arguments) {
    if (!writeArgument(a.first, a.second, log)) return false;
  }
  // A full table of 200 pairs has no terminator: the reader stops counting there.
  if (arguments.size() < kMaxArgumentPairs && !writeArgumentTerminator(log)) return false;
  // The verifier is written only with a password.
  return !encrypting() || writeVerifier(log);
}

bool PayloadWriter::addDirectory(std::string_view name, uint64_t fileTime, uint32_t attributes,
                                 LogBase* log) {
  // A directory record inside an open file would break that file's chunk stream.
  if (inFile_) {
    logError(log, "A file record is still open");
    return false;
  }
  return writeEntryHeader(kEntryTypeDirectory, name, fileTime, attributes, log);
}

bool PayloadWriter::addFile(std::string_view name, uint64_t fileTime, uint32_t attributes,
                            const void* data, size_t nBytes, LogBase* log) {
  return beginFile(name, fileTime, attributes, log) && appendFileData(data, nBytes, log) &&
         endFile(log);
}

bool PayloadWriter::beginFile(std::string_view name, uint64_t fileTime, uint32_t attributes,
                              LogBase* log) {
  if (inFile_) {
    logError(log, "A file record is still open");
    return false;
  }
  if (!writeEntryHeader(kEntryTypeFile, name, fileTime, attributes, log)) return false;
  // inFile_ is set only once the header is written, so a failed beginFile leaves no file open.
  inFile_ = true;
  piece_.clear();
  return true;
}

bool PayloadWriter::appendFileData(const void* data, size_t nBytes, LogBase* log) {
  if (!inFile_) {
    logError(log, "No file record is open");
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (nBytes > 0) {
    // Fills the piece up to pieceBytes_ and flushes each full one at once: with 1 MiB pieces, 2.5
    // MiB appended writes two chunks and holds 0.5 MiB for later data or endFile.
    const size_t take = std::min<size_t>(nBytes, pieceBytes_ - piece_.size());
    piece_.insert(piece_.end(), p, p + take);
    p += take;
    nBytes -= take;
    if (piece_.size() == pieceBytes_ && !flushPiece(log)) return false;
  }
  return true;
}

bool PayloadWriter::endFile(LogBase* log) {
  if (!inFile_) {
    logError(log, "No file record is open");
    return false;
  }
  // Cleared before the last flush, so the record counts as closed even when that flush fails.
  inFile_ = false;
  // A file of zero length has no chunks, only the terminating header.
  if (!piece_.empty() && !flushPiece(log)) return false;
  return writeChunkEnd(log);
}

bool PayloadWriter::flushPiece(LogBase* log) {
  // makeChunk picks compressed or stored for the piece; the piece is emptied even on failure.
  ChunkMaker maker(compressor_, chunkCipher());
  const bool ok = maker.makeChunk(piece_.data(), piece_.size(), &chunk_, log) &&
                  emit(chunk_.data(), chunk_.size(), log);
  piece_.clear();
  return ok;
}

bool PayloadWriter::addLink(std::string_view name, std::string_view target, uint64_t fileTime,
                            uint32_t attributes, LogBase* log) {
  if (inFile_) {
    logError(log, "A file record is still open");
    return false;
  }
  // The separator may not appear in either part, so the joined field splits back into exactly name
  // and target.
  const auto holdsSeparator = [](std::string_view s) {
    return s.find(kLinkFieldSeparator) != std::string_view::npos;
  };
  if (name.empty() || target.empty() || holdsSeparator(name) || holdsSeparator(target)) {
    logError(log, "A link needs a name and a target without the byte 0xFF");
    logData(log, "name", std::string(name).c_str());
    return false;
  }
  // The joined field goes in as the name, so it is encrypted and length-checked like one; no chunk
  // stream follows.
  return writeEntryHeader(kEntryTypeLink, joinLinkField(name, target), fileTime, attributes, log);
}

bool PayloadWriter::writeEndRecord(LogBase* log) {
  if (inFile_) {
    logError(log, "A file record is still open");
    return false;
  }
  // The end record has no name, time or attributes: only the entry marker and the type byte.
  uint8_t end[kEndRecordBytes];
  storeLe32(end, kEntryMarker);
  end[kEntryMarkerBytes] = kEntryTypeEnd;
  return emit(end, sizeof end, log);
}

}  // namespace qx
