#include "pack/payload_scanner.h"

#include <cstring>
#include <memory>
#include <set>

#include "compress/data_sink.h"
#include "compress/inflate_state.h"
#include "crypto/rijndael.h"
#include "io/data_source.h"
#include "payload/entry_extractor.h"
#include "payload/link_record.h"
#include "payload/payload_key.h"
#include "payload/payload_marker.h"
#include "platform/tree_scan.h"
#include "payload/payload_reader.h"

namespace qx {
namespace {

// The scanner's source for the reader: an open file read from its position to its end. It
// tells the progress callback how far it has read, and tells a failed read (ioFailed) from the
// end of the file, which the reader cannot: both end the payload for it.
class ScanSource : public DataSource {
 public:
  ScanSource(platform::FileHandle file, const ScanOptions& options, uint64_t fileBytes)
      : file_(file), progress_(options.progress), fileBytes_(fileBytes) {}

  bool readSource(void* buf, uint32_t maxBytes, uint32_t* nBytesRead, LogBase*) override {
    *nBytesRead = 0;
    if (!platform::readFile(file_, buf, maxBytes, nBytesRead)) {
      ioFailed_ = true;
      return false;
    }
    readBytes_ += *nBytesRead;
    if (progress_ && *nBytesRead > 0) progress_(readBytes_, fileBytes_);
    return *nBytesRead > 0;
  }
  bool ioFailed() const { return ioFailed_; }

 private:
  platform::FileHandle file_;
  const std::function<void(uint64_t, uint64_t)>& progress_;
  uint64_t fileBytes_;
  uint64_t readBytes_ = 0;
  bool ioFailed_ = false;
};

std::string at(uint64_t offset, const std::string& what) {
  return "offset " + std::to_string(offset) + ": " + what;
}

// Turns the reader's failed checks into damage lines with file offsets.
class DamageCollector : public PayloadReporter {
 public:
  explicit DamageCollector(ScanReport* report) : report_(report) {}
  void corruption(uint64_t payloadOffset, PayloadCheck check) override {
    report_->damage.push_back(at(report_->payloadOffset + payloadOffset,
                                 payloadCheckReason(check)));
  }

 private:
  ScanReport* report_;
};

// A sink that counts inflated bytes in 64 bits and keeps none.
class CountingSink : public DataSink {
 public:
  bool writeBytes(const uint8_t*, uint32_t n) override {
    count_ += n;
    return true;
  }
  bool roomAvailable(uint32_t* room) override {
    *room = FileDataSink::kUnlimitedRoom;
    return true;
  }
  uint64_t count() const { return count_; }
  void reset() { count_ = 0; }

 private:
  uint64_t count_ = 0;
};

// Why the decoder stopped short of a stream's end, in a few words.
const char* inflateStopText(InflateStop stop) {
  switch (stop) {
    case InflateStop::kBadData:
      return "invalid deflate data";
    case InflateStop::kTruncated:
      return "the stream is cut short";
    case InflateStop::kNoRoom:
      return "no room for the output";
    case InflateStop::kNoMemory:
      return "out of memory";
    case InflateStop::kAborted:
      return "aborted";
    case InflateStop::kNotRun:
    case InflateStop::kDone:
      break;
  }
  return "not decoded";
}

// True when `s` is well-formed UTF-8 (RFC 3629: shortest forms only, no surrogates, nothing
// above U+10FFFF). Names are UTF-8 in the payload, and the path layer refuses some malformed
// sequences, so a name that is not is damage even where an extractor might get by.
bool isWellFormedUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n;  // continuation bytes
    uint32_t cp;
    if (b < 0x80) {
      n = 0, cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1, cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2, cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3, cp = b & 0x07u;
    } else {
      return false;
    }
    if (i + n + 1 > s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    const uint32_t shortest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < shortest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Why an entry's name cannot be extracted as it stands, or null.
const char* nameFault(const ScannedEntry& e) {
  if (!isSafeEntryName(e.name)) return "unsafe entry name";
  if (!isWellFormedUtf8(e.name)) return "entry name is not UTF-8";
  std::string resolved;
  if (e.type == kEntryTypeLink && (!isWellFormedUtf8(e.linkTarget) ||
                                   !resolveLinkTarget(e.name, e.linkTarget, &resolved))) {
    return "link would leave the destination";
  }
  // Only a directory's name may end with a separator: no file can be created under it.
  const char last = e.name.back();
  if (e.type == kEntryTypeFile && (last == '/' || last == '\\')) {
    return "file name ends with a separator";
  }
  return nullptr;
}

// Walks the entry records and chunks after the verifier, decoding them when `decode`. Damage
// goes to the report; the walk stops at the first structural fault, which the reader reports.
class EntryWalker {
 public:
  EntryWalker(PayloadReader* reader, bool decode, ScanReport* report)
      : reader_(*reader), decode_(decode), report_(*report),
        chunk_(new uint8_t[kChunkBufferBytes + PayloadReader::kDecryptSpareBytes]),
        inflater_(std::make_unique<InflateState2>()) {
    inflater_->setSink(&sink_);
  }

  // Reads up to and including the end record; false when the payload breaks off before it.
  bool walk() {
    for (;;) {
      PayloadEntry record;
      if (!reader_.readEntry(&record)) return false;
      if (record.type == kEntryTypeEnd) {
        checkLinkPaths();
        return true;
      }
      ScannedEntry e;
      e.offset = report_.payloadOffset + record.offset;
      e.type = record.type;
      e.nameBytes = record.nameBytes;
      e.fileTime = record.fileTime;
      e.attributes = record.attributes;
      if (decode_) {
        e.name.assign(record.name.getString(), size_t(record.name.getSize()));
        e.linkTarget = record.linkTarget;
        const std::string shown = e.type == kEntryTypeLink ? e.name + " -> " + e.linkTarget : e.name;
        if (const char* fault = nameFault(e)) damage(e.offset, fault + (" '" + shown + "'"));
      }
      bool chunksOk = true;
      if (e.type == kEntryTypeFile) {
        chunksOk = walkChunks(&e);
      } else if (e.type == kEntryTypeLink) {
        if (decode_) links_.push_back(report_.entries.size());
      } else if (e.type != kEntryTypeDirectory) {
        damage(e.offset, "unknown entry type " + std::to_string(e.type));
      }
      report_.entries.push_back(std::move(e));
      if (!chunksOk) return false;
    }
  }

 private:
  void damage(uint64_t offset, const std::string& what) {
    report_.damage.push_back(at(offset, what));
  }

  // The extractor's last check of links, made once every link is known: no link's name or
  // target may pass through another link of the payload (PendingLinks).
  void checkLinkPaths() {
    std::set<std::string> names;
    for (size_t i : links_) names.insert(report_.entries[i].name);
    for (size_t i : links_) {
      const ScannedEntry& e = report_.entries[i];
      std::string resolved;
      std::vector<std::string> folders;
      if (!resolveLinkTarget(e.name, e.linkTarget, &resolved, &folders)) continue;  // reported
      for (const std::string& folder : folders) {
        if (names.count(folder) != 0) {
          damage(e.offset, "link leads through another link '" + e.name + " -> " +
                               e.linkTarget + "'");
          break;
        }
      }
    }
  }

  bool walkChunks(ScannedEntry* e) {
    e->sizeKnown = decode_;
    for (;;) {
      PayloadChunk chunk;
      uint32_t nBytes = 0;
      if (!reader_.readChunkHeader(&chunk)) return false;
      if (chunk.end) return true;
      if (!reader_.readChunkData(chunk, chunk_.get(), &nBytes)) return false;
      ++e->numChunks;
      e->packedBytes += chunk.dataBytes;
      if (!decode_) continue;
      if (chunk.stored) {
        e->size += nBytes;
        continue;
      }
      // The decoder reads up to kInputSpareBytes past the stream; give it zeros there.
      std::memset(chunk_.get() + nBytes, 0, InflateState2::kInputSpareBytes);
      sink_.reset();
      inflater_->inflateMemory(chunk_.get(), nBytes);
      e->size += sink_.count();
      if (inflater_->stopReason() != InflateStop::kDone) {
        damage(report_.payloadOffset + chunk.offset,
               "compressed chunk " + std::to_string(e->numChunks) + " does not decode: " +
                   inflateStopText(inflater_->stopReason()));
      }
    }
  }

  PayloadReader& reader_;
  const bool decode_;
  ScanReport& report_;
  std::unique_ptr<uint8_t[]> chunk_;  // one chunk's data and the decryption's spare room
  std::unique_ptr<InflateState2> inflater_;
  CountingSink sink_;
  std::vector<size_t> links_;  // indexes of the decoded link entries in the report
};

// Compares what follows the end record with the integrity record.
void checkIntegrity(PayloadReader* reader, ScanReport* report) {
  report->computedCrc = reader->payloadCrc();
  uint8_t rest[kIntegrityRecordBytes + 1];
  size_t nRest = 0;
  reader->readRest(rest, sizeof rest, &nRest);
  if (nRest == 0) {
    report->integrity = IntegrityState::kAbsent;
  } else if (!decodeIntegrityRecord(rest, nRest, &report->record)) {
    report->integrity = IntegrityState::kMismatch;
    report->damage.push_back(at(report->payloadEnd, "unexpected bytes after the end record"));
  } else if (report->record.payloadBytes != report->payloadEnd - report->payloadOffset ||
             report->record.payloadCrc != report->computedCrc) {
    report->integrity = IntegrityState::kMismatch;
    report->damage.push_back(at(report->payloadEnd,
                                "the integrity record does not match the payload"));
  } else {
    report->integrity = IntegrityState::kMatches;
  }
}

}  // namespace

bool isSafeEntryName(const std::string& name) {
  // The extractor's own rule first; then the form qxpack writes: "/" separators, no empty or
  // "." components, no NUL.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  if (!isContainedEntryName(name.c_str())) return false;
  std::string body = name;
  if (body.back() == '/') body.pop_back();
  if (body.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = body.find('/', start);
    const std::string part = body.substr(start, slash == std::string::npos ? std::string::npos
                                                                            : slash - start);
    if (part.empty() || part == ".") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

platform::FileHandle PayloadScanner::openFile(const std::string& path, LogBase* log) {
  // A folder may open for reading on some systems and then fail every read with a vaguer
  // reason; name the real one.
  platform::NodeInfo info;
  if (platform::getNodeInfo(path.c_str(), true, &info) &&
      info.kind == platform::NodeKind::kDirectory) {
    logError(log, "Failed to open file");
    logData(log, "filename", path.c_str());
    logData(log, "osErrorInfo", "is a directory");
    return platform::kInvalidHandle;
  }
  const platform::FileHandle file =
      platform::createFile(path.c_str(), platform::kAccessRead, platform::kShareRead,
                           platform::Disposition::kOpenExisting, 0);
  if (file == platform::kInvalidHandle) {
    logError(log, "Failed to open file");
    logData(log, "filename", path.c_str());
    logData(log, "osErrorInfo", platform::errorText(platform::lastError()).c_str());
  }
  return file;
}

ScanStatus PayloadScanner::scan(const std::string& path, const ScanOptions& options,
                                ScanReport* report, LogBase* log) {
  *report = ScanReport();
  const platform::FileHandle file = openFile(path, log);
  if (file == platform::kInvalidHandle) return ScanStatus::kCannotOpen;
  const ScanStatus status = scanOpenFile(file, path, options, report, log);
  platform::closeFile(file);
  return status;
}

ScanStatus PayloadScanner::scanOpenFile(platform::FileHandle file, const std::string& path,
                                        const ScanOptions& options, ScanReport* report,
                                        LogBase* log) {
  *report = ScanReport();
  auto readFailure = [&]() {
    logError(log, "Failed to read file");
    logData(log, "filename", path.c_str());
    return ScanStatus::kCannotOpen;
  };
  if (!platform::getFileSize(file, &report->fileBytes)) return readFailure();
  ScanSource source(file, options, report->fileBytes);
  PayloadReader reader;
  reader.attach(&source);
  reader.setCrcTracking(true);
  auto cutShort = [&]() { return source.ioFailed() ? readFailure() : ScanStatus::kNoPayload; };

  if (!reader.findMarker()) return cutShort();
  report->payloadOffset = reader.payloadStart();
  PayloadHeader header;
  if (!reader.readHeader(&header)) return cutShort();
  report->encrypted = header.encrypted;
  report->keyBits = header.keyBits;
  for (;;) {
    StringBuffer name, value;
    bool tableEnd = false;
    if (!reader.readArgument(&name, &value, &tableEnd)) return cutShort();
    if (tableEnd) break;
    report->arguments.emplace_back(std::string(name.getString(), size_t(name.getSize())),
                                   std::string(value.getString(), size_t(value.getSize())));
  }

  const bool havePassword = options.password && *options.password;
  if (report->encrypted && !havePassword && options.requireDecoding) {
    return ScanStatus::kNeedPassword;
  }
  // From here on every failed check is damage.
  DamageCollector collector(report);
  reader.setReporter(&collector);
  Rijndael2 cipher;
  if (report->encrypted) {
    if (havePassword) {
      keyPayloadCipher(options.password, report->keyBits, &cipher);
      reader.setCipher(&cipher);
    }
    bool matches = false;
    if (!reader.readVerifier(&matches)) {
      // A verifier cut short ends the payload; one of a corrupt length leaves nothing to check
      // the password against, but the records behind it can still be walked.
      if (reader.failedCheck() == PayloadCheck::kVerifierCutShort || havePassword) {
        return source.ioFailed() ? readFailure() : ScanStatus::kDamaged;
      }
    } else if (havePassword && !matches) {
      return ScanStatus::kWrongPassword;
    }
  }
  report->decoded = !report->encrypted || havePassword;

  EntryWalker walker(&reader, report->decoded, report);
  const bool reachedEnd = walker.walk();
  if (source.ioFailed()) return readFailure();
  if (reachedEnd) {
    report->payloadEnd = report->payloadOffset + reader.payloadOffset();
    checkIntegrity(&reader, report);
  }
  return report->damage.empty() ? ScanStatus::kClean : ScanStatus::kDamaged;
}

}  // namespace qx
