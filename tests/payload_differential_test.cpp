// The stub's extractor and qxpack's scanner read payloads through the same parser; this test
// holds them to each other over a table of damaged payloads: every truncation of a small plain
// and a small encrypted self-extractor, and every single-bit flip in their header and record
// fields with the integrity record made to match again (so its CRC cannot be what catches the
// flip). For each damaged file:
//   - when the scanner reports it clean, the extractor extracts every entry, and the files are
//     what the scanner decoded (names and sizes);
//   - when the extractor fails, the scanner reports damage at or before where it stopped;
//   - when the scanner reports damage, `qxpack extract` refuses and writes nothing.
// The reverse of the first rule cannot hold: the extractor is lenient by design (a deflate
// stream cut short or a chunk length at the limit ends a file quietly), the scanner is not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compress/zip_crc.h"
#include "io/memory_data_source.h"
#include "payload/integrity_record.h"
#include "pack/pack_commands.h"
#include "pack/payload_scanner.h"
#include "payload/payload_reader.h"
#include "payload/payload_writer.h"
#include "payload/simple_archive.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/small_payload.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr char kStub[] = "#!stub\n";
constexpr char kPassword[] = "s3cret";

// A small self-extractor (see writeSmallPayload) with its integrity record.
Bytes makeSelfExtractor(const char* password) {
  PayloadWriter w;
  if (*password) w.setPassword(password, 128);
  EXPECT_TRUE(w.writeRaw(kStub, sizeof kStub - 1, nullptr));
  w.startCrc();
  testkit::writeSmallPayload(w, {{"appTitle", "T"}});
  IntegrityRecord record;
  record.payloadBytes = w.bytesWritten() - (sizeof kStub - 1);
  record.payloadCrc = w.crc();
  uint8_t bytes[kIntegrityRecordBytes];
  encodeIntegrityRecord(record, bytes);
  EXPECT_TRUE(w.writeRaw(bytes, sizeof bytes, nullptr));
  return w.bytes();
}

// Rewrites the integrity record at the end of `file` to match its payload again.
void fixIntegrityRecord(Bytes* file) {
  const size_t start = sizeof kStub - 1;
  const size_t end = file->size() - kIntegrityRecordBytes;
  IntegrityRecord record;
  record.payloadBytes = end - start;
  record.payloadCrc = ZipCRC::updateRegister(kZipCrcPreset, file->data() + start, end - start) ^
                      kZipCrcPreset;
  encodeIntegrityRecord(record, file->data() + end);
}

void writeFile(const fs::path& p, const Bytes& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The file offset of the first damage line ("offset N: ...").
uint64_t firstDamageOffset(const ScanReport& r) {
  return std::strtoull(r.damage.at(0).c_str() + std::strlen("offset "), nullptr, 10);
}

// What the extractor did with a file: where it stopped, and whether it reached the end record.
struct Extraction {
  bool complete = false;
  uint64_t stopOffset = 0;  // the file offset where its reading stopped
};

// Extracts `file` into `dest` as the stub does (the configuration, the password, then entries
// until the end record or a failure).
Extraction extractLikeTheStub(const Bytes& file, const char* password, const fs::path& dest) {
  Extraction result;
  fs::create_directories(dest);
  const fs::path saved = fs::current_path();
  fs::current_path(dest);
  MemoryDataSource source;
  source.setSourceData(file.data(), uint32_t(file.size()));
  SimpleArchive archive;
  archive.setSource(&source);
  bool ok = archive.findPayloadMarker() && archive.readHeader() && archive.readArguments();
  if (ok && archive.isEncrypted()) {
    archive.setPassword(password);
    ok = archive.verifyPassword();
  }
  bool done = !ok;
  while (!done) ok = archive.extractNextEntry(done, nullptr);
  fs::current_path(saved);
  result.complete = ok;
  result.stopOffset = archive.reader().position();
  return result;
}

class PayloadDifferential : public ::testing::Test {
 protected:
  // Runs the three rules over one damaged file.
  void check(const Bytes& file, const char* password, const std::string& what) {
    SCOPED_TRACE(what);
    const fs::path path = dir_.path() / "v.run";
    writeFile(path, file);
    ScanOptions options;
    options.password = password;
    options.requireDecoding = true;
    ScanReport report;
    const ScanStatus status = PayloadScanner().scan(path.string(), options, &report, nullptr);

    const fs::path dest = dir_.path() / "stub-dest";
    const Extraction x = extractLikeTheStub(file, password, dest);
    if (status == ScanStatus::kClean) {
      ++clean_;
      EXPECT_TRUE(x.complete) << "the scanner passed a file the extractor stops in";
      expectScannedTree(report, dest);
    } else if (!x.complete && status == ScanStatus::kDamaged) {
      EXPECT_LE(firstDamageOffset(report), x.stopOffset) << report.damage[0];
    }
    if (!x.complete) {
      ++extractorFailed_;
      EXPECT_NE(status, ScanStatus::kClean);
    }
    fs::remove_all(dest);

    if (status != ScanStatus::kClean) {
      const fs::path qdest = dir_.path() / "qxpack-dest";
      std::ostringstream out, err;
      std::vector<std::string> args = {"extract", path.string(), "-d", qdest.string(), "-q"};
      if (*password) args.insert(args.end(), {"--password", password});
      EXPECT_NE(runQxpack(args, out, err), 0);
      EXPECT_FALSE(fs::exists(qdest)) << "qxpack extract wrote into its destination";
      fs::remove_all(qdest);
    }
  }

  // Every entry the scanner decoded is there, with the size it decoded; nothing else is.
  void expectScannedTree(const ScanReport& report, const fs::path& dest) {
    size_t files = 0;
    for (const ScannedEntry& e : report.entries) {
      const fs::path p = dest / e.name;
      if (e.type == kEntryTypeLink) {
        EXPECT_EQ(fs::read_symlink(p), e.linkTarget) << e.name;
      } else if (e.type == kEntryTypeDirectory) {
        EXPECT_TRUE(fs::is_directory(p)) << e.name;
      } else {
        ++files;
        ASSERT_TRUE(fs::is_regular_file(p)) << e.name;
        EXPECT_EQ(fs::file_size(p), e.size) << e.name;
      }
    }
    size_t found = 0;
    for (auto& f : fs::recursive_directory_iterator(dest)) {
      found += f.is_regular_file() && !f.is_symlink();
    }
    EXPECT_EQ(found, files);
  }

  testkit::ScratchDir dir_;
  size_t clean_ = 0;
  size_t extractorFailed_ = 0;
};

TEST_F(PayloadDifferential, EveryTruncationAndEveryFlippedFieldBitKeepsTheReadersInStep) {
  for (const char* password : {"", kPassword}) {
    SCOPED_TRACE(*password ? "encrypted" : "plain");
    const Bytes good = makeSelfExtractor(password);
    check(good, password, "undamaged");
    ASSERT_EQ(clean_, 1u);
    clean_ = extractorFailed_ = 0;

    for (size_t n = sizeof kStub - 1; n < good.size(); ++n) {
      check(Bytes(good.begin(), good.begin() + n), password, "cut to " + std::to_string(n));
    }
    const std::vector<bool> data = testkit::chunkDataBytes(good);
    const size_t fieldsStart = sizeof kStub - 1 + kPayloadMarkerBytes;
    const size_t fieldsEnd = good.size() - kIntegrityRecordBytes;
    for (size_t i = fieldsStart; i < fieldsEnd; ++i) {
      if (data[i]) continue;
      for (int bit = 0; bit < 8; ++bit) {
        Bytes bad = good;
        bad[i] = uint8_t(bad[i] ^ (1u << bit));
        fixIntegrityRecord(&bad);
        check(bad, password, "bit " + std::to_string(bit) + " of byte " + std::to_string(i));
      }
    }
    // Both rules were exercised: some damage passes both readers (a time stamp, an attribute),
    // much stops the extractor.
    EXPECT_GT(clean_, 0u);
    EXPECT_GT(extractorFailed_, 0u);
    clean_ = 0;
  }
}

// The case that set the two readers apart: an encrypted stored chunk of 0 bytes. The scanner
// used to pass it, and `qxpack extract` then wrote part of the tree before the extractor
// refused it.
TEST_F(PayloadDifferential, AnEncryptedChunkOfNoBytesIsDamageToBoth) {
  PayloadWriter w;
  w.setPassword(kPassword, 256);
  ASSERT_TRUE(w.writeRaw(kStub, sizeof kStub - 1, nullptr));
  ASSERT_TRUE(w.writeStart({}, nullptr));
  ASSERT_TRUE(w.addFile("first.txt", 0, 0x20, "abc", 3, nullptr));
  ASSERT_TRUE(w.writeEntryHeader(kEntryTypeFile, "second.txt", 0, 0x20, nullptr));
  ASSERT_TRUE(w.writeStoredChunk("", 0, nullptr));
  ASSERT_TRUE(w.writeChunkEnd(nullptr));
  ASSERT_TRUE(w.writeEndRecord(nullptr));
  const fs::path path = dir_.path() / "v.run";
  writeFile(path, w.bytes());
  ScanOptions options;
  options.password = kPassword;
  options.requireDecoding = true;
  ScanReport report;
  ASSERT_EQ(PayloadScanner().scan(path.string(), options, &report, nullptr), ScanStatus::kDamaged);
  EXPECT_NE(report.damage[0].find("encrypted chunk not whole AES blocks"), std::string::npos)
      << report.damage[0];
  check(w.bytes(), kPassword, "empty encrypted chunk");
  EXPECT_EQ(extractorFailed_, 1u);
}

}  // namespace
}  // namespace qx
