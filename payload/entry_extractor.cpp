#include "payload/entry_extractor.h"

#include <cstring>

#include "compress/gzip.h"
#include "io/file_system.h"
#include "io/output.h"
#include "payload/payload_marker.h"
#include "payload/pending_links.h"
#include "payload/simple_archive.h"
#include "platform/platform.h"
#include "text/xstring.h"

namespace qx {

namespace {

static_assert(PayloadReader::kDecryptSpareBytes >= Gzip::kInputSpareBytes,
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

bool EntryExtractor::extractNext(bool* done) {
  *done = true;
  skipped_ = false;
  if (!reader_.readEntry(&entry_)) return false;
  if (entry_.type == kEntryTypeEnd) return links_ == nullptr || createLinks();
  pending_ = entry_.nameBytes + kRecordBytesBeforeName + kRecordBytesAfterName;

  bool ok = true;
  if (entry_.type == kEntryTypeDirectory || entry_.type == kEntryTypeFile) {
    // Checked on the text the path operations will see, which ends at its first NUL.
    if (!isContainedEntryName(entry_.name.getString())) return false;
    ok = entry_.type == kEntryTypeDirectory ? extractDirectory() : extractFile();
  } else if (entry_.type == kEntryTypeLink && links_ != nullptr) {
    // Made after every other entry (createLinks), when all the links of the payload are known.
    ok = links_->add(entry_);
    report(0, 0);
  } else {
    // Any other type: its fields are read and nothing is created; it carries no chunk stream.
    skipped_ = true;
  }
  if (!ok) return false;
  *done = false;
  return true;
}

bool EntryExtractor::createLinks() {
  std::string failed;
  if (links_->createAll(&failed)) return true;
  entry_.name.clear();
  entry_.name.appendN(failed.data(), int(failed.size()));
  return false;
}

void EntryExtractor::report(uint32_t consumed, uint32_t produced) {
  if (progress_) progress_->reportProgress(consumed + pending_, produced + pending_);
  pending_ = 0;
}

bool EntryExtractor::extractDirectory() {
  const char* name = entry_.name.getString();
  // Made below the current directory, which stays where the caller left it.
  if (!createDirectoryTreeInPlace(name, nullptr)) return false;
  XString path;
  path.setFromUtf8(name);
  const platform::FileHandle h = openForUpdate(path, nullptr);
  if (h != platform::kInvalidHandle) {
    setAllTimes(h, entry_.fileTime);  // a time that cannot be set is not worth stopping for
    closeFileHandle(h, nullptr);
  }
  // Attributes are not applied to directories.
  report(0, 0);
  return true;
}

platform::FileHandle EntryExtractor::createEntryFile(const XString& path) const {
  // A hidden file is created hidden, so it is never visible under its name while being written.
  const bool hidden = (entry_.attributes & platform::kAttrHidden) != 0;
  auto create = [&]() {
    return hidden ? createHiddenFileForWrite(path, nullptr) : createFileForWrite(path, nullptr);
  };
  // Most files land in a folder that exists already: the create is tried first, and the
  // folders above it are made (each without following links) only when one is missing.
  platform::FileHandle h = create();
  if (h != platform::kInvalidHandle) return h;
  // Windows tells a missing folder apart from a missing file; POSIX answers "not found" for both.
  const uint32_t err = platform::lastError();
  if (err != platform::kErrorFileNotFound && err != platform::kErrorPathNotFound) return h;
  if (!createParentDirectories(entry_.name.getString(), nullptr)) return platform::kInvalidHandle;
  return create();
}

bool EntryExtractor::extractFile() {
  XString path;
  path.setFromUtf8(entry_.name.getString());
  const platform::FileHandle h = createEntryFile(path);
  if (h == platform::kInvalidHandle) return false;

  ChunksEnd end;
  {
    OutputFile out(h, OutputFile::kAppend);  // a new file: starts at 0
    end = copyChunks(&out);
  }  // the output forgets the handle; closing it is ours
  if (end != ChunksEnd::kFailed) {
    // Through the handle, before it is closed: no second lookup of the name.
    setAllTimes(h, entry_.fileTime);
    if (entry_.attributes != kPlainArchiveAttributes) {
      platform::setHandleAttributes(h, entry_.attributes);
    }
  }
  closeFileHandle(h, nullptr);
  return end != ChunksEnd::kFailed;
}

EntryExtractor::ChunksEnd EntryExtractor::copyChunks(OutputFile* out) {
  Gzip gzip;
  for (;;) {
    pending_ += kChunkHeaderBytes;
    PayloadChunk chunk;
    if (!reader_.readChunkHeader(&chunk)) {
      // An encrypted chunk that is not whole blocks cannot be decrypted into the file's bytes;
      // a stream that merely stops leaves the file with what it has.
      return reader_.failedCheck() == PayloadCheck::kChunkNotBlocks ? ChunksEnd::kFailed
                                                                    : ChunksEnd::kCutShort;
    }
    if (chunk.end) return ChunksEnd::kTerminated;
    uint32_t nBytes = 0;
    if (!reader_.readChunkData(chunk, chunkBuffer_, &nBytes)) return ChunksEnd::kCutShort;
    // The decoder reads up to 4 bytes past its input and decodes them like any others; zeros
    // keep the result independent of what an earlier chunk left there. The room is there: the
    // plaintext is never longer than the S bytes it came from.
    std::memset(chunkBuffer_ + nBytes, 0, Gzip::kInputSpareBytes);

    uint32_t produced = chunk.dataBytes;
    if (chunk.stored) {
      // A refused write may be a full disk or a file size limit; going on would leave a file
      // that looks complete and is not.
      if (nBytes > 0 && out->writeData(chunkBuffer_, nBytes, 1) != 1) return ChunksEnd::kFailed;
    } else {
      uint64_t nProduced = 0;
      if (!gzip.inflateToOutput(chunkBuffer_, nBytes, out, &nProduced)) return ChunksEnd::kFailed;
      // A damaged stream is not reported: the file keeps the windows decoded before the fault.
      produced = static_cast<uint32_t>(nProduced);  // the report counts in 32 bits
    }
    report(chunk.dataBytes, produced);
  }
}

}  // namespace qx
