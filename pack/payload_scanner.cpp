#include "pack/payload_scanner.h"

#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "compress/data_sink.h"
#include "compress/inflate_state.h"
#include "crypto/rijndael.h"
#include "io/data_source.h"
#include "payload/entry_name.h"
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

// The tree the entries make, as far as the walk has come: each path (without a trailing "/")
// that an entry creates, as a directory or a file, the folders above every entry included.
// It finds the entries the extractor cannot create over an earlier one: a file where a folder
// is, a folder or anything below it where a file is. A second file of a name would replace
// the first, which no packer writes either: reported as well, so that a clean scan means that
// every entry extracts to what the scanner decoded.
class ExtractedTree {
 public:
  // Why the entry `type` named `name` (as checkEntryName passed it) clashes with an earlier
  // one, or empty; the entry is then taken into the tree.
  std::string add(uint8_t type, const std::string& name) {
    std::string path = name;
    if (!path.empty() && path.back() == '/') path.pop_back();
    std::string clash;
    for (size_t slash = path.find('/'); slash != std::string::npos && clash.empty();
         slash = path.find('/', slash + 1)) {
      clash = enter(path.substr(0, slash), kEntryTypeDirectory);
    }
    if (clash.empty()) clash = enter(path, type);
    return clash;
  }

 private:
  std::string enter(const std::string& path, uint8_t type) {
    const auto [it, isNew] = kinds_.emplace(path, type);
    if (isNew || (it->second == kEntryTypeDirectory && type == kEntryTypeDirectory)) return {};
    if (it->second == kEntryTypeFile && type == kEntryTypeFile) {
      return "a second file '" + path + "'";
    }
    return it->second == kEntryTypeFile ? "a folder where the file '" + path + "' is"
                                        : "a file where the folder '" + path + "' is";
  }

  std::map<std::string, uint8_t> kinds_;
};

// Why a link entry cannot be made as it stands, or null. The reader has judged its name; its
// target must be UTF-8 and stay inside the destination.
const char* linkFault(const ScannedEntry& e) {
  std::string resolved;
  if (!isWellFormedUtf8(e.linkTarget.data(), e.linkTarget.size()) ||
      !resolveLinkTarget(e.name, e.linkTarget, &resolved)) {
    return "link would leave the destination";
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
        if (e.type == kEntryTypeLink) {
          if (const char* fault = linkFault(e)) {
            damage(e.offset, fault + (" '" + e.name + " -> " + e.linkTarget + "'"));
          }
        }
        if (e.type == kEntryTypeDirectory || e.type == kEntryTypeFile ||
            e.type == kEntryTypeLink) {
          // A link is made last and never over an existing name: it takes a name as a file does.
          const uint8_t kind = e.type == kEntryTypeLink ? kEntryTypeFile : e.type;
          const std::string clash = tree_.add(kind, e.name);
          if (!clash.empty()) damage(e.offset, "entry '" + e.name + "' makes " + clash);
        }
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
  ExtractedTree tree_;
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
