#include "payload/integrity_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "payload/payload_writer.h"
#include "tests/support/integrity_fixture.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/scratch_dir.h"

namespace qx {
namespace {

// Bytes standing for the stub in front of the payload.
const std::string kStub = "stub program bytes";

class IntegrityCheckTest : public ::testing::Test {
 protected:
  // A payload of a folder, a stored file, a compressed file and an empty one, encrypted when
  // `password` is not empty.
  static std::vector<uint8_t> payload(const char* password = "") {
    PayloadWriter w;
    ZeeChunkCompressor compressor;
    w.setCompressor(&compressor);
    if (*password) w.setPassword(password, 256);
    w.writeStart({{"appTitle", "Title"}, {"unzipDir", "/x"}}, nullptr);
    w.addDirectory("d/", 1, 0x10, nullptr);
    const std::vector<uint8_t> stored = testkit::randomBytes(300, 7);
    w.addFile("d/stored.bin", 2, 0x20, stored.data(), stored.size(), nullptr);
    const std::string text(2000, 't');
    w.addFile("text.txt", 3, 0x20, text.data(), text.size(), nullptr);
    w.addFile("empty", 4, 0x20, "", 0, nullptr);
    w.writeEndRecord(nullptr);
    return w.bytes();
  }

  IntegrityStatus check(const std::vector<uint8_t>& payload, std::string* reason = nullptr) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << kStub;
    out.write(reinterpret_cast<const char*>(payload.data()), std::streamsize(payload.size()));
    out.close();
    return checkPayloadIntegrity(path_.c_str(), kStub.size(), nullptr, reason);
  }

  testkit::ScratchDir dir_;
  const std::string path_ = dir_ / "app.run";
};

TEST_F(IntegrityCheckTest, SoundPayloadsWithAndWithoutTheirRecord) {
  for (const char* password : {"", "secret"}) {
    SCOPED_TRACE(password);
    std::vector<uint8_t> bytes = payload(password);
    std::string reason = "stale";
    EXPECT_EQ(check(bytes, &reason), IntegrityStatus::kAbsent);
    EXPECT_EQ(reason, "");
    testkit::appendIntegrityRecord(&bytes);
    EXPECT_EQ(check(bytes, &reason), IntegrityStatus::kMatches);
    EXPECT_EQ(reason, "");
  }
}

// CRC-32 finds every single-bit error, and a flip in the structure either breaks the walk or
// moves the end record: no flipped bit anywhere, record included, passes.
TEST_F(IntegrityCheckTest, EveryFlippedBitIsFound) {
  std::vector<uint8_t> bytes = payload("secret");
  testkit::appendIntegrityRecord(&bytes);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t bit = uint8_t(1u << (i % 8));
    bytes[i] ^= bit;
    ASSERT_EQ(check(bytes), IntegrityStatus::kDamaged) << "byte " << i;
    bytes[i] ^= bit;
  }
}

// A cut file has lost its record, so the walk itself must notice: every length short of the
// whole file is damage, except the one that ends exactly at the end record, which is a payload
// without a record.
TEST_F(IntegrityCheckTest, EveryCutIsFound) {
  std::vector<uint8_t> bytes = payload();
  const size_t endOfPayload = bytes.size();
  testkit::appendIntegrityRecord(&bytes);
  for (size_t n = 0; n < bytes.size(); ++n) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
    const IntegrityStatus expected =
        n == endOfPayload ? IntegrityStatus::kAbsent : IntegrityStatus::kDamaged;
    ASSERT_EQ(check(cut), expected) << "length " << n;
  }
}

TEST_F(IntegrityCheckTest, WhatFollowsTheEndRecordMustBeExactlyTheRecord) {
  const std::vector<uint8_t> sound = payload();
  std::vector<uint8_t> withRecord = sound;
  testkit::appendIntegrityRecord(&withRecord);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"one byte more", [&] { auto b = withRecord; b.push_back(0); return b; }(),
       "the integrity record does not fit the file"},
      {"garbage instead", [&] { auto b = sound; b.resize(b.size() + 20, 'x'); return b; }(),
       "the integrity record does not fit the file"},
      {"record of another length",
       [&] {
         auto b = sound;
         b.push_back(0);
         testkit::appendIntegrityRecord(&b);
         b.erase(b.begin() + std::ptrdiff_t(sound.size()));
         return b;
       }(),
       "the integrity record does not match the payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_EQ(check(c.bytes, &reason), IntegrityStatus::kDamaged);
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
  }
}

TEST_F(IntegrityCheckTest, ProgressReachesTheWholeFileAndAMissingFileIsUnreadable) {
  struct Recorder : IntegrityProgress {
    void checkProgress(uint64_t done, uint64_t total) override {
      EXPECT_GE(done, last);
      last = done;
      this->total = total;
    }
    uint64_t last = 0;
    uint64_t total = 0;
  } progress;
  std::vector<uint8_t> bytes = payload();
  testkit::appendIntegrityRecord(&bytes);
  check(bytes);
  EXPECT_EQ(checkPayloadIntegrity(path_.c_str(), kStub.size(), &progress, nullptr),
            IntegrityStatus::kMatches);
  EXPECT_EQ(progress.total, bytes.size());
  EXPECT_EQ(progress.last, bytes.size());

  std::string reason;
  EXPECT_EQ(checkPayloadIntegrity((dir_ / "missing").c_str(), 0, nullptr, &reason),
            IntegrityStatus::kUnreadable);
  EXPECT_EQ(reason.rfind("cannot read the file: ", 0), 0u) << reason;
}

}  // namespace
}  // namespace qx
