#include "pack/payload_scanner.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "compress/data_sink.h"
#include "compress/inflate_state.h"
#include "compress/zip_crc.h"
#include "crypto/rijndael.h"
#include "payload/entry_extractor.h"
#include "payload/payload_marker.h"
#include "payload/simple_archive.h"
#include "platform/platform.h"
#include "text/byte_order.h"
#include "text/data_buffer.h"

namespace qx {
namespace {

constexpr uint32_t kReadBufferBytes = 1u << 20;

// Sequential reader over a file with a 64-bit position. While `crcOn` is set, every byte it
// delivers goes through CRC-32.
class FileReader {
 public:
  ~FileReader() {
    if (h_ != platform::kInvalidHandle) platform::closeFile(h_);
  }
  bool open(const std::string& path, uint64_t* size) {
    h_ = platform::createFile(path.c_str(), platform::kAccessRead, platform::kShareRead,
                              platform::Disposition::kOpenExisting, 0);
    if (h_ == platform::kInvalidHandle || !platform::getFileSize(h_, size)) return false;
    bufBytes_ = uint32_t(std::min<uint64_t>(kReadBufferBytes, *size + 1));
    buf_.reset(new uint8_t[bufBytes_]);
    return true;
  }
  uint64_t position() const { return pos_; }
  bool ioFailed() const { return ioFailed_; }
  // Starts feeding delivered bytes through CRC-32 from the raw register `reg`.
  void startCrc(uint32_t reg) {
    crcOn_ = true;
    crcReg_ = reg;
  }
  void stopCrc() { crcOn_ = false; }
  uint32_t crc() const { return crcReg_ ^ kZipCrcPreset; }

  // Reads exactly n bytes; false when the file ends first (or a read fails).
  bool read(void* dst, size_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    while (n > 0) {
      if (next_ == end_ && !refill()) return false;
      const size_t take = std::min<size_t>(n, size_t(end_ - next_));
      std::memcpy(out, next_, take);
      consume(take);
      out += take;
      n -= take;
    }
    return true;
  }
  // Reads one byte into *b; false at the end.
  bool readByte(uint8_t* b) { return read(b, 1); }
  // Bytes left in the file after the current position, read into *rest (at most `limit`).
  void readRest(std::vector<uint8_t>* rest, size_t limit) {
    rest->clear();
    uint8_t b;
    while (rest->size() < limit && read(&b, 1)) rest->push_back(b);
  }
  void setProgress(const std::function<void(uint64_t, uint64_t)>* progress, uint64_t total) {
    progress_ = progress;
    total_ = total;
  }

 private:
  void consume(size_t n) {
    if (crcOn_) crcReg_ = ZipCRC::updateRegister(crcReg_, next_, n);
    next_ += n;
    pos_ += n;
  }
  bool refill() {
    uint32_t got = 0;
    if (!platform::readFile(h_, buf_.get(), bufBytes_, &got)) {
      ioFailed_ = true;
      return false;
    }
    if (got == 0) return false;
    next_ = buf_.get();
    end_ = next_ + got;
    if (progress_ && *progress_) (*progress_)(pos_ + got, total_);
    return true;
  }

  platform::FileHandle h_ = platform::kInvalidHandle;
  std::unique_ptr<uint8_t[]> buf_;
  uint32_t bufBytes_ = 0;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t pos_ = 0;
  bool ioFailed_ = false;
  bool crcOn_ = false;
  uint32_t crcReg_ = kZipCrcPreset;
  const std::function<void(uint64_t, uint64_t)>* progress_ = nullptr;
  uint64_t total_ = 0;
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

// The stub's search: the first place where all 8 marker bytes occur, also when a false first
// half overlaps it. On success the reader stands after the marker and *offset is its first byte.
bool findMarker(FileReader& r, uint64_t* offset) {
  uint8_t marker[kPayloadMarkerBytes];
  payloadMarkerBytes(marker);
  const uint64_t wanted = loadLe64(marker);
  uint64_t window = 0;  // little-endian value of the last 8 bytes read
  uint64_t have = 0;
  uint8_t b;
  while (r.readByte(&b)) {
    window = (window >> 8) | (uint64_t(b) << 56);
    if (++have >= kPayloadMarkerBytes && window == wanted) {
      *offset = r.position() - kPayloadMarkerBytes;
      return true;
    }
  }
  return false;
}

std::string at(uint64_t offset, const std::string& what) {
  return "offset " + std::to_string(offset) + ": " + what;
}

bool decrypt(Rijndael2& cipher, const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
  if (in.empty()) {
    out->clear();
    return true;
  }
  DataBuffer c;
  c.append(in.data(), uint32_t(in.size()));
  DataBuffer p;
  if (!cipher.decryptInto(c, &p)) return false;
  out->assign(p.getData(), p.getData() + p.getSize());
  return true;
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

ScanStatus PayloadScanner::scan(const std::string& path, const ScanOptions& options,
                                ScanReport* report, LogBase* log) {
  *report = ScanReport();
  FileReader r;
  if (!r.open(path, &report->fileBytes)) {
    logError(log, "Failed to open file");
    logData(log, "filename", path.c_str());
    logData(log, "osErrorInfo", platform::errorText(platform::lastError()).c_str());
    return ScanStatus::kCannotOpen;
  }
  r.setProgress(&options.progress, report->fileBytes);
  auto readFailure = [&]() {
    logError(log, "Failed to read file");
    logData(log, "filename", path.c_str());
    return ScanStatus::kCannotOpen;
  };

  if (!findMarker(r, &report->payloadOffset)) {
    return r.ioFailed() ? readFailure() : ScanStatus::kNoPayload;
  }
  // Everything from the marker to the end record is covered by the integrity record.
  uint8_t marker[kPayloadMarkerBytes];
  payloadMarkerBytes(marker);
  r.startCrc(ZipCRC::updateRegister(kZipCrcPreset, marker, sizeof marker));

  uint8_t header[kHeaderBytes];
  if (!r.read(header, sizeof header)) return ScanStatus::kNoPayload;
  report->encrypted = header[kHeaderEncryptionFlagOffset] != 0;
  report->keyBits = keyBitsForCode(header[kHeaderKeySizeCodeOffset]);

  for (uint32_t i = 0; i < kMaxArgumentPairs; ++i) {
    uint8_t len[kArgumentLengthBytes];
    if (!r.read(len, sizeof len)) return ScanStatus::kNoPayload;
    const size_t nameBytes = size_t(loadLe16(len));
    if (nameBytes == 0) break;
    std::string name(nameBytes, '\0');
    if (!r.read(name.data(), nameBytes) || !r.read(len, sizeof len)) return ScanStatus::kNoPayload;
    std::string value(size_t(loadLe16(len)), '\0');
    if (!r.read(value.data(), value.size())) return ScanStatus::kNoPayload;
    report->arguments.emplace_back(std::move(name), std::move(value));
  }

  const bool havePassword = options.password && *options.password;
  if (report->encrypted && !havePassword && options.requireDecoding) {
    return ScanStatus::kNeedPassword;
  }
  Rijndael2 cipher;
  if (report->encrypted) {
    uint8_t length = 0;
    std::vector<uint8_t> verifier;
    if (!r.readByte(&length)) {
      report->damage.push_back(at(r.position(), "the verifier is cut short"));
      return ScanStatus::kDamaged;
    }
    verifier.resize(length);
    if (!r.read(verifier.data(), verifier.size())) {
      report->damage.push_back(at(r.position(), "the verifier is cut short"));
      return ScanStatus::kDamaged;
    }
    if (havePassword) {
      DataBuffer key;
      derivePayloadKey(options.password, report->keyBits, key);
      cipher.setKeyLength(int32_t(report->keyBits));
      cipher.setModeCbc();
      cipher.setKeyBytes(key);
      secureWipe(key.getData(), key.getCapacity());
      std::vector<uint8_t> plain;
      if (verifier.empty() || !decrypt(cipher, verifier, &plain) ||
          plain.size() != kVerifierPlaintextBytes ||
          std::memcmp(plain.data(), kVerifierPlaintext, kVerifierPlaintextBytes) != 0) {
        return ScanStatus::kWrongPassword;
      }
    }
  }
  const bool decode = !report->encrypted || havePassword;
  report->decoded = decode;

  auto inflater = std::make_unique<InflateState2>();
  CountingSink sink;
  inflater->setSink(&sink);
  std::vector<uint8_t> data, plain;

  for (;;) {
    ScannedEntry e;
    e.offset = r.position();
    uint8_t head[kEntryMarkerBytes + kEntryTypeBytes];
    if (!r.read(head, sizeof head)) {
      report->damage.push_back(at(r.position(), "the payload ends without its end record"));
      break;
    }
    if (loadLe32(head) != kEntryMarker) {
      report->damage.push_back(at(e.offset, "bad entry marker"));
      break;
    }
    e.type = head[kEntryMarkerBytes];
    if (e.type == kEntryTypeEnd) {
      report->payloadEnd = r.position();
      break;
    }
    uint8_t len[kEntryNameLengthBytes];
    if (!r.read(len, sizeof len)) {
      report->damage.push_back(at(r.position(), "entry record cut short"));
      break;
    }
    e.nameBytes = loadLe16(len);
    if (e.nameBytes == 0) {
      report->damage.push_back(at(e.offset, "entry name of length 0"));
      break;
    }
    data.resize(e.nameBytes);
    uint8_t tail[kEntryTimeBytes + kEntryAttributesBytes];
    if (!r.read(data.data(), data.size()) || !r.read(tail, sizeof tail)) {
      report->damage.push_back(at(r.position(), "entry record cut short"));
      break;
    }
    e.fileTime = loadLe64(tail);
    e.attributes = loadLe32(tail + kEntryTimeBytes);
    if (decode) {
      if (report->encrypted && !decrypt(cipher, data, &plain)) {
        report->damage.push_back(at(e.offset, "encrypted name is not whole AES blocks"));
      } else {
        const std::vector<uint8_t>& n = report->encrypted ? plain : data;
        e.name.assign(n.begin(), n.end());
        if (!isSafeEntryName(e.name)) {
          report->damage.push_back(at(e.offset, "unsafe entry name '" + e.name + "'"));
        }
      }
    }
    if (e.type != kEntryTypeDirectory && e.type != kEntryTypeFile) {
      report->damage.push_back(at(e.offset, "unknown entry type " + std::to_string(e.type)));
      report->entries.push_back(std::move(e));
      continue;
    }
    bool chunksOk = true;
    if (e.type == kEntryTypeFile) {
      e.sizeKnown = decode;
      for (;;) {
        const uint64_t chunkOffset = r.position();
        uint8_t h[kChunkHeaderBytes];
        if (!r.read(h, sizeof h)) {
          report->damage.push_back(at(chunkOffset, "chunk stream cut short"));
          chunksOk = false;
          break;
        }
        const uint32_t header = loadLe32(h);
        if (header == kChunkEnd) break;
        const bool stored = (header & kChunkStoredFlag) != 0;
        const uint32_t size = header & kChunkSizeMask;
        if (size >= kChunkBufferBytes) {
          report->damage.push_back(at(chunkOffset, "chunk size " + std::to_string(size) +
                                                       " out of range"));
          chunksOk = false;
          break;
        }
        data.resize(size);
        if (!r.read(data.data(), size)) {
          report->damage.push_back(at(chunkOffset, "chunk data cut short"));
          chunksOk = false;
          break;
        }
        ++e.numChunks;
        e.packedBytes += size;
        if (!decode) continue;
        std::vector<uint8_t>* content = &data;
        if (report->encrypted) {
          if (!decrypt(cipher, data, &plain)) {
            report->damage.push_back(at(chunkOffset, "encrypted chunk is not whole AES blocks"));
            continue;
          }
          content = &plain;
        }
        if (stored) {
          e.size += content->size();
          continue;
        }
        // The decoder reads up to kInputSpareBytes past the stream; give it zeros there.
        std::vector<uint8_t>& stream = *content;
        const size_t streamBytes = stream.size();
        stream.resize(streamBytes + InflateState2::kInputSpareBytes, 0);
        sink.reset();
        inflater->inflateMemory(stream.data(), uint32_t(streamBytes));
        stream.resize(streamBytes);
        e.size += sink.count();
        if (inflater->stopReason() != InflateStop::kDone) {
          report->damage.push_back(at(chunkOffset, "compressed chunk " +
                                                       std::to_string(e.numChunks) +
                                                       " does not decode"));
        }
      }
    }
    report->entries.push_back(std::move(e));
    if (!chunksOk) break;
  }
  r.stopCrc();
  if (r.ioFailed()) return readFailure();

  if (report->payloadEnd != 0) {
    report->computedCrc = r.crc();
    std::vector<uint8_t> rest;
    r.readRest(&rest, kIntegrityRecordBytes + 1);
    if (rest.empty()) {
      report->integrity = IntegrityState::kAbsent;
    } else if (!decodeIntegrityRecord(rest.data(), rest.size(), &report->record)) {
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
  return report->damage.empty() ? ScanStatus::kClean : ScanStatus::kDamaged;
}

}  // namespace qx
