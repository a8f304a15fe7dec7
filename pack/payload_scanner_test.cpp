/*
 * Checks the scanner against self-extractors built by the Packager or put together with
 * PayloadWriter. A clean build, plain and encrypted, must scan clean with a matching integrity
 * record. Every flipped byte and every truncation must be reported, and single breaks placed by
 * hand must show up as the expected first damage line even without the integrity record. Passwords
 * are checked before any entry, and names or entry sequences the extractor refuses count as
 * damage. Each test writes files into the fixture's ScratchDir and scans them through a helper
 * that sets the password and requireDecoding.
 */
#include "pack/payload_scanner.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pack/pack_test_support.h"
#include "pack/packager.h"
#include "payload/payload_marker.h"
#include "payload/stub_signature.h"

namespace qx {
namespace {

using packtest::readFileText;
using packtest::ScratchDir;
using packtest::writeFile;

// Its length is where the payload marker must begin, which the first test checks against
// payloadOffset.
const std::string kStubText = std::string("#!stub ") + kStubSignature + "\n";
constexpr char kPassword[] = "s3cret";

// A small self-extractor: a folder, an empty file and two files of a few chunks each.
class ScannerTest : public ::testing::Test {
 protected:
  // An empty password gives a plain payload. With 256-byte chunks, the 300-byte file takes two
  // chunks (256 + 44) and the 700-byte one takes three (256 + 256 + 188).
  std::string make(const std::string& password, bool compress = true) {
    writeFile(dir_.path() / "src/docs/readme.txt", std::string(300, 'r'));
    writeFile(dir_.path() / "src/empty", "");
    writeFile(dir_.path() / "src/mixed.bin", packtest::mixedData(700));
    writeFile(dir_.path() / "stub", kStubText);
    CreateSettings s;
    s.folder = dir_.str("src");
    s.output = dir_.str("app.run");
    s.stub = dir_.str("stub");
    s.arguments = {{"appTitle", "Title"}};
    s.password = password;
    s.level = compress ? 6 : 0;
    s.chunkBytes = 256;
    Packager p;
    CreateSummary summary;
    LogRecorder log;
    EXPECT_TRUE(p.create(s, &summary, &log)) << log.dump();
    return s.output;
  }

  // requireDecoding defaults to true, so an encrypted payload scanned without a password stops at
  // kNeedPassword instead of being listed.
  ScanStatus scan(const std::string& path, const char* password, ScanReport* report,
                  bool requireDecoding = true) {
    ScanOptions o;
    o.password = password;
    o.requireDecoding = requireDecoding;
    return PayloadScanner().scan(path, o, report, nullptr);
  }

  ScratchDir dir_;
};

TEST_F(ScannerTest, CleanPayloadReadsToItsEndAndMatchesItsIntegrityRecord) {
  // The empty string gives the plain build; *password tells the two apart.
  for (const char* password : {"", kPassword}) {
    SCOPED_TRACE(*password ? "encrypted" : "plain");
    const std::string path = make(password);
    ScanReport r;
    ASSERT_EQ(scan(path, password, &r), ScanStatus::kClean);
    EXPECT_EQ(r.payloadOffset, kStubText.size());
    EXPECT_EQ(r.integrity, IntegrityState::kMatches);
    // The record counts the bytes from the first marker byte to just after the end record, and the
    // file ends right after the record.
    EXPECT_EQ(r.record.payloadBytes, r.payloadEnd - r.payloadOffset);
    EXPECT_EQ(r.payloadEnd + kIntegrityRecordBytes, r.fileBytes);
    EXPECT_EQ(r.encrypted, *password != 0);
    // The folder keeps its trailing slash, and folder and empty file have no chunks.
    ASSERT_EQ(r.entries.size(), 4u);
    const char* names[] = {"docs/", "docs/readme.txt", "empty", "mixed.bin"};
    const uint64_t sizes[] = {0, 300, 0, 700};
    const uint32_t chunks[] = {0, 2, 0, 3};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(r.entries[i].name, names[i]);
      EXPECT_EQ(r.entries[i].size, sizes[i]);
      EXPECT_EQ(r.entries[i].numChunks, chunks[i]);
    }
    ASSERT_EQ(r.arguments.size(), 1u);
    EXPECT_EQ(r.arguments[0].second, "Title");
  }
}

TEST_F(ScannerTest, EveryFlippedByteOfThePayloadIsReported) {
  for (const char* password : {"", kPassword}) {
    SCOPED_TRACE(*password ? "encrypted" : "plain");
    const std::string path = make(password);
    const std::string good = readFileText(path);
    // Starts at the first byte after the stub, so it covers every payload byte and the integrity
    // record; each XOR with 0x10 flips one bit.
    for (size_t i = kStubText.size(); i < good.size(); ++i) {
      std::string bad = good;
      bad[i] = char(bad[i] ^ 0x10);
      writeFile(dir_.path() / "bad.run", bad);
      ScanReport r;
      EXPECT_NE(scan(dir_.str("bad.run"), password, &r), ScanStatus::kClean) << "offset " << i;
    }
  }
}

TEST_F(ScannerTest, EveryTruncationIsReported) {
  const std::string path = make("");
  const std::string good = readFileText(path);
  // Every proper prefix of the file, from empty up to one byte short of the whole.
  for (size_t n = 0; n < good.size(); ++n) {
    writeFile(dir_.path() / "bad.run", good.substr(0, n));
    ScanReport r;
    const ScanStatus status = scan(dir_.str("bad.run"), nullptr, &r);
    // This length ends right after the end record.
    if (n == good.size() - kIntegrityRecordBytes) {
      // Cut exactly before the record, the file is a well-formed payload without one; the
      // report says so instead of claiming a match.
      EXPECT_EQ(status, ScanStatus::kClean);
      EXPECT_EQ(r.integrity, IntegrityState::kAbsent);
    } else {
      EXPECT_NE(status, ScanStatus::kClean) << "length " << n;
    }
  }
}

// Without the integrity record only structure can be checked: each of these breaks it.
TEST_F(ScannerTest, BrokenRecordsAndChunkHeadersAreFoundWithoutTheIntegrityRecord) {
  const std::string path = make("");
  std::string base = readFileText(path);
  // Stripping the integrity record leaves only the structural checks to find the breaks below.
  base.resize(base.size() - kIntegrityRecordBytes);
  writeFile(dir_.path() / "plain.run", base);
  ScanReport r;
  ASSERT_EQ(scan(dir_.str("plain.run"), nullptr, &r), ScanStatus::kClean);
  EXPECT_EQ(r.integrity, IntegrityState::kAbsent);
  const ScannedEntry& file = r.entries[1];  // docs/readme.txt: two compressed chunks
  const size_t fileRecord = size_t(file.offset);
  // The first chunk header follows the fixed part of the record and the stored name.
  const size_t firstChunk = fileRecord + kEntryFixedBytes + file.nameBytes;

  struct Case {
    const char* name;
    size_t offset;
    std::vector<uint8_t> bytes;
    const char* damage;  // the check that fires first
  };
  const Case cases[] = {
      {"entry marker", fileRecord, {0x00}, "bad entry marker"},
      {"unknown entry type", fileRecord + kEntryMarkerBytes, {7}, "unknown entry type 7"},
      {"name length 0", fileRecord + kEntryMarkerBytes + kEntryTypeBytes, {0, 0},
       "entry name of length 0"},
      {"chunk size at the reader's limit", firstChunk, {0x00, 0x40, 0x1F, 0x00},
       "chunk data cut short"},
      {"chunk size of the chunk buffer", firstChunk, {0x40, 0x42, 0x1F, 0x00},
       "chunk size out of range"},
      {"stored chunk longer than the file", firstChunk, {0x00, 0x00, 0x10, 0x80},
       "chunk data cut short"},
      {"chunk that is not deflate", firstChunk + kChunkHeaderBytes, {0xFF},
       "compressed chunk 1 does not decode"},
      {"end record type", r.payloadEnd - 1, {9}, "entry record cut short"},
  };
  // Each case starts from an unchanged copy of base, so only one break is present, and only
  // damage[0], the check that fires first, is compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = base;
    for (size_t i = 0; i < c.bytes.size(); ++i) bad[c.offset + i] = char(c.bytes[i]);
    writeFile(dir_.path() / "bad.run", bad);
    ScanReport damaged;
    EXPECT_EQ(scan(dir_.str("bad.run"), nullptr, &damaged), ScanStatus::kDamaged);
    ASSERT_FALSE(damaged.damage.empty());
    EXPECT_NE(damaged.damage[0].find(c.damage), std::string::npos) << damaged.damage[0];
  }
}

// A wrong password must stop at the verifier, so no entry is in the report.
TEST_F(ScannerTest, PasswordsAreCheckedBeforeAnyEntryIsRead) {
  const std::string path = make(kPassword);
  ScanReport r;
  EXPECT_EQ(scan(path, "wrong", &r), ScanStatus::kWrongPassword);
  EXPECT_TRUE(r.entries.empty());
  // requireDecoding is true here, so no structure is walked for an encrypted payload.
  EXPECT_EQ(scan(path, nullptr, &r), ScanStatus::kNeedPassword);
  // Listing without the password still walks the structure and checks the integrity record.
  ASSERT_EQ(scan(path, nullptr, &r, false), ScanStatus::kClean);
  EXPECT_FALSE(r.decoded);
  EXPECT_EQ(r.entries.size(), 4u);
  EXPECT_EQ(r.entries[1].name, "");
  EXPECT_EQ(r.entries[1].nameBytes % kAesBlockBytes, 0u);
  EXPECT_EQ(r.integrity, IntegrityState::kMatches);
}

// A readable file without a marker and a path that does not exist get different statuses.
TEST_F(ScannerTest, FilesWithoutAPayloadAreToldApart) {
  writeFile(dir_.path() / "plain.txt", "no marker in here");
  ScanReport r;
  EXPECT_EQ(scan(dir_.str("plain.txt"), nullptr, &r), ScanStatus::kNoPayload);
  EXPECT_EQ(scan(dir_.str("missing"), nullptr, &r), ScanStatus::kCannotOpen);
}

// The stub takes the first place where all 8 marker bytes stand, also right after a false first
// half; list and test must find the same payload.
TEST_F(ScannerTest, FindsThePayloadBehindAFalseFirstHalfAsTheStubDoes) {
  // A payload with no arguments and no entries, only the start and the end record.
  PayloadWriter w;
  ASSERT_TRUE(w.writeStart({}, nullptr));
  ASSERT_TRUE(w.writeEndRecord(nullptr));
  uint8_t marker[kPayloadMarkerBytes];
  payloadMarkerBytes(marker);
  // The stub ends with the first four marker bytes, and the full marker follows at offset 8. The
  // scanner must report 8, the offset where all eight bytes stand, and not the partial match at 4.
  const std::string stub = "stub" + std::string(reinterpret_cast<char*>(marker), 4);
  writeFile(dir_.path() / "overlap.run", stub + std::string(w.bytes().begin(), w.bytes().end()));
  ScanReport r;
  ASSERT_EQ(scan(dir_.str("overlap.run"), nullptr, &r), ScanStatus::kClean);
  EXPECT_EQ(r.payloadOffset, stub.size());
}

// Names the extractor refuses, and entries it cannot create over an earlier one, are damage:
// a clean scan promises that every entry extracts.
TEST_F(ScannerTest, NamesAndEntriesTheExtractorCannotCreateAreDamage) {
  // The entries are written record by record with writeEntryHeader, so names and orders the add
  // methods might not produce still reach the scanner.
  struct Entry {
    uint8_t type;
    std::string name;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* damage;
  };
  const Case cases[] = {
      {"escaping name", {{kEntryTypeFile, "../evil"}}, "leaves the destination"},
      {"NUL in the name", {{kEntryTypeFile, std::string("ok\0/../../x", 11)}},
       "holds a NUL"},
      {"invalid UTF-8 only", {{kEntryTypeFile, "\xff\xfe"}}, "not UTF-8"},
      {"file name ending in /", {{kEntryTypeFile, "f/"}}, "malformed"},
      {"component of 256 bytes", {{kEntryTypeDirectory, std::string(256, 'c') + "/"}},
       "malformed"},
      {"file, then a folder of its name", {{kEntryTypeFile, "a"}, {kEntryTypeDirectory, "a/"}},
       "makes a folder where the file 'a' is"},
      {"file, then an entry below it", {{kEntryTypeFile, "a"}, {kEntryTypeFile, "a/b"}},
       "makes a folder where the file 'a' is"},
      {"folder, then a file of its name", {{kEntryTypeDirectory, "a/b/"}, {kEntryTypeFile, "a"}},
       "makes a file where the folder 'a' is"},
      {"the same file twice", {{kEntryTypeFile, "a"}, {kEntryTypeFile, "a"}},
       "makes a second file 'a'"},
  };
  // Each case runs plain and encrypted with a 128-bit key, so the name checks must also apply to
  // names after decryption.
  for (const char* password : {"", kPassword}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (*password ? ", encrypted" : ""));
      PayloadWriter w;
      if (*password) w.setPassword(password, 128);
      ASSERT_TRUE(w.writeStart({}, nullptr));
      for (const Entry& e : c.entries) {
        ASSERT_TRUE(w.writeEntryHeader(e.type, e.name, 0, 0x20, nullptr));
        // A file record is followed by its chunk list, here empty; a folder record has none.
        if (e.type == kEntryTypeFile) {
          ASSERT_TRUE(w.writeChunkEnd(nullptr));
        }
      }
      ASSERT_TRUE(w.writeEndRecord(nullptr));
      writeFile(dir_.path() / "bad.run", std::string(w.bytes().begin(), w.bytes().end()));
      ScanReport r;
      ASSERT_EQ(scan(dir_.str("bad.run"), password, &r), ScanStatus::kDamaged);
      EXPECT_NE(r.damage[0].find(c.damage), std::string::npos) << r.damage[0];
    }
  }
  // Folders named again, and names alike but for their case, are created without a clash.
  PayloadWriter w;
  ASSERT_TRUE(w.writeStart({}, nullptr));
  ASSERT_TRUE(w.addDirectory("a/", 0, 0x10, nullptr));
  ASSERT_TRUE(w.addDirectory("a/b/", 0, 0x10, nullptr));
  ASSERT_TRUE(w.addFile("a/b/c", 0, 0x20, "x", 1, nullptr));
  ASSERT_TRUE(w.addDirectory("a/", 0, 0x10, nullptr));
  ASSERT_TRUE(w.addFile("A", 0, 0x20, "y", 1, nullptr));
  ASSERT_TRUE(w.writeEndRecord(nullptr));
  writeFile(dir_.path() / "good.run", std::string(w.bytes().begin(), w.bytes().end()));
  ScanReport r;
  EXPECT_EQ(scan(dir_.str("good.run"), nullptr, &r), ScanStatus::kClean);
}

}  // namespace
}  // namespace qx
