#include "payload/entry_extractor.h"

#include <cstring>

#include "compress/gzip.h"
#include "crypto/rijndael.h"
#include "io/file_system.h"
#include "io/output.h"
#include "payload/payload_marker.h"
#include "payload/simple_archive.h"
#include "platform/platform.h"
#include "text/byte_order.h"
#include "text/data_buffer.h"
#include "text/string_buffer.h"
#include "text/xstring.h"

namespace qx {

namespace {

static_assert(SimpleArchive::kChunkBufferSpareBytes >= Gzip::kInputSpareBytes,
              "the decoder reads 4 bytes past a chunk held in the chunk buffer");

// The attributes that need no call: the archive bit alone is what a new file has anyway.
constexpr uint32_t kPlainArchiveAttributes = platform::kAttrArchive;

// Progress counts a record's bytes before its name is read as marker + type (the 2-byte name
// length is never counted), and adds the time and attributes after it: N + 5, then N + 17.
constexpr uint32_t kRecordBytesBeforeName = kEntryMarkerBytes + kEntryTypeBytes;     // 5
constexpr uint32_t kRecordBytesAfterName = kEntryTimeBytes + kEntryAttributesBytes;  // 12

bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A component that may name a parent: ".." itself, or dots and spaces with two dots or more.
bool namesParent(const char* begin, const char* end) {
  int dots = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p == '.') {
      ++dots;
    } else if (*p != ' ') {
      return false;
    }
  }
  return dots >= 2;
}

// Only whole AES blocks can be the ciphertext of a name or chunk; PKCS#7 makes even empty
// plaintext one block long.
bool isWholeBlocks(uint32_t nBytes) { return nBytes != 0 && nBytes % kAesBlockBytes == 0; }

// Takes every byte and keeps nothing: the file of an entry that is decoded but not created.
class DiscardingOutput : public Output {
 public:
  uint32_t writeItems(const void*, uint32_t, uint32_t count, LogBase*) override { return count; }
};

void setAllTimes(platform::FileHandle h, uint64_t fileTime) {
  platform::setFileTimes(h, &fileTime, &fileTime, &fileTime);
}

}  // namespace

bool isContainedEntryName(const char* name) {
  if (name == nullptr) return false;
  if (isSeparator(name[0])) return false;
  if (isAsciiLetter(name[0]) && name[1] == ':') return false;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == '\0' || isSeparator(*p)) {
      if (namesParent(component, p)) return false;
      if (*p == '\0') return true;
      component = p + 1;
    }
  }
}

bool EntryExtractor::extractNext(bool& done, SaProgress* progress) {
  done = true;
  archive_.clearLastEntryName();
  SimpleArchive::EntryInfo& info = archive_.lastEntryInfo();
  info = SimpleArchive::EntryInfo();
  if (archive_.source() == nullptr) return false;

  uint8_t field[kEntryTimeBytes];  // the widest fixed field
  if (!archive_.readExact(field, kEntryMarkerBytes) || loadLe32(field) != kEntryMarker) {
    return false;
  }
  if (!archive_.readExact(field, kEntryTypeBytes)) return false;
  const uint8_t type = field[0];
  info.type = type;
  if (type == kEntryTypeEnd) return true;

  if (!archive_.readExact(field, kEntryNameLengthBytes)) return false;
  const uint16_t nameBytes = loadLe16(field);
  if (nameBytes == 0) return false;
  uint32_t pending = nameBytes + kRecordBytesBeforeName;

  // The name is decrypted in place: decryptInto wants room for 32 bytes beyond the ciphertext.
  DataBuffer nameData(nameBytes + SimpleArchive::kChunkBufferSpareBytes);
  nameData.setSize(nameBytes);
  if (!archive_.readExact(nameData.getData(), nameBytes)) return false;
  if (archive_.isEncrypted()) {
    if (!isWholeBlocks(nameBytes)) return false;
    archive_.cipher().decryptInto(nameData, &nameData);
  }
  StringBuffer name;
  name.appendN(nameData.getData(), int(nameData.getSize()));
  archive_.setLastEntryName(name);
  pending += kRecordBytesAfterName;

  if (!archive_.readExact(field, kEntryTimeBytes)) return false;
  const uint64_t fileTime = loadLe64(field);
  if (!archive_.readExact(field, kEntryAttributesBytes)) return false;
  const uint32_t attributes = loadLe32(field);
  info.fileTime = fileTime;
  info.attributes = attributes;

  if (type == kEntryTypeDirectory || type == kEntryTypeFile) {
    // Checked on the text the path operations will see, which ends at its first NUL.
    if (!isContainedEntryName(name.getString())) return false;
  }
  bool ok = true;
  if (type == kEntryTypeDirectory) {
    ok = extractDirectory(name.getString(), fileTime, &pending, progress);
  } else if (type == kEntryTypeFile) {
    ok = extractFile(name.getString(), fileTime, attributes, &pending, progress);
  }
  // Any other type: its fields are read and nothing is created; it carries no chunk stream.
  if (!ok) return false;
  done = false;
  return true;
}

bool EntryExtractor::extractDirectory(const char* name, uint64_t fileTime, uint32_t* pending,
                                      SaProgress* progress) {
  // The tree walk enters each directory it makes; the caller's current directory comes back
  // whatever the outcome.
  if (!archive_.createsNothing()) {
    if (!createDirectoryTreeKeepCwd(name, nullptr)) return false;
    XString path;
    path.setFromUtf8(name);
    const platform::FileHandle h = openForUpdate(path, nullptr);
    if (h != platform::kInvalidHandle) {
      setAllTimes(h, fileTime);  // a time that cannot be set is not worth stopping for
      closeFileHandle(h, nullptr);
    }
  }
  // Attributes are not applied to directories.
  if (progress) progress->reportProgress(*pending, *pending);
  *pending = 0;
  return true;
}

bool EntryExtractor::extractFile(const char* name, uint64_t fileTime, uint32_t attributes,
                                 uint32_t* pending, SaProgress* progress) {
  if (archive_.createsNothing()) {
    DiscardingOutput out;
    return copyChunks(&out, pending, progress) != ChunksEnd::kFailed;
  }
  if (!createParentDirectories(name, nullptr)) return false;
  XString path;
  path.setFromUtf8(name);
  // A hidden file is created hidden, so it is never visible under its name while being written.
  const platform::FileHandle h = (attributes & platform::kAttrHidden)
                                     ? createHiddenFileForWrite(path, nullptr)
                                     : createFileForWrite(path, nullptr);
  if (h == platform::kInvalidHandle) return false;

  ChunksEnd end;
  {
    OutputFile out(h, OutputFile::kAppend);  // a new file: starts at 0
    end = copyChunks(&out, pending, progress);
  }  // the output forgets the handle; closing it is ours
  if (end == ChunksEnd::kFailed) {
    closeFileHandle(h, nullptr);
    return false;
  }
  setAllTimes(h, fileTime);
  closeFileHandle(h, nullptr);
  if (attributes != kPlainArchiveAttributes) setFileAttributes(path, attributes);
  return true;
}

EntryExtractor::ChunksEnd EntryExtractor::copyChunks(Output* out, uint32_t* pending,
                                                     SaProgress* progress) {
  const bool encrypted = archive_.isEncrypted();
  uint8_t* const chunk = archive_.chunkBuffer();
  Gzip gzip;
  for (;;) {
    *pending += kChunkHeaderBytes;
    uint8_t field[kChunkHeaderBytes];
    if (!archive_.readExact(field, kChunkHeaderBytes)) return ChunksEnd::kCutShort;
    const uint32_t header = loadLe32(field);
    if (header == kChunkEnd) return ChunksEnd::kTerminated;
    const bool stored = (header & kChunkStoredFlag) != 0;
    const uint32_t chunkBytes = header & kChunkSizeMask;  // S
    if (chunkBytes >= kChunkBufferBytes) return ChunksEnd::kCutShort;
    if (encrypted && !isWholeBlocks(chunkBytes)) return ChunksEnd::kFailed;
    if (!archive_.readExact(chunk, chunkBytes)) return ChunksEnd::kCutShort;

    // The chunk's data: the S bytes where they lie, or their plaintext decrypted over them.
    DataBuffer data;
    data.borrowData(chunk, kChunkBufferBytes + SimpleArchive::kChunkBufferSpareBytes);
    data.setSize(chunkBytes);
    if (encrypted) archive_.cipher().decryptInto(data, &data);
    const uint8_t* const p = data.getData();
    const uint32_t nBytes = data.getSize();
    // The decoder reads up to 4 bytes past its input and decodes them like any others; zeros
    // keep the result independent of what an earlier chunk left there. The room is there: the
    // plaintext is never longer than the S bytes it came from.
    std::memset(data.getData() + nBytes, 0, Gzip::kInputSpareBytes);

    uint32_t produced = chunkBytes;
    if (stored) {
      // A refused write may be a full disk or a file size limit; going on would leave a file
      // that looks complete and is not.
      if (nBytes > 0 && out->writeData(p, nBytes, 1) != 1) return ChunksEnd::kFailed;
    } else {
      uint64_t nProduced = 0;
      if (!gzip.inflateToOutput(p, nBytes, out, &nProduced)) return ChunksEnd::kFailed;
      // A damaged stream is not reported: the file keeps the windows decoded before the fault.
      produced = static_cast<uint32_t>(nProduced);  // the report counts in 32 bits
    }
    archive_.lastEntryInfo().size += stored ? nBytes : produced;
    if (progress) progress->reportProgress(chunkBytes + *pending, produced + *pending);
    *pending = 0;
  }
}

}  // namespace qx
