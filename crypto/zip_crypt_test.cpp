/*
 * Tests PwdProtect and ZipCryptParams. Helper functions build an entry as header plus data and
 * check it back. The tests confirm the header's check bytes, the choice between the CRC byte and
 * the time byte, that the keys run on from the header into the data, that copyFrom copies every
 * member, and that the zip and unzip programs interoperate in both directions. Those last tests
 * are skipped when the programs are absent.
 */
#include "crypto/zip_crypt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress/zip_crc.h"
#include "crypto/crypto_test_support.h"
#include "crypto/zip_test_archive.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/scratch_dir.h"

namespace qx {
namespace {

uint32_t crcOf(const std::vector<uint8_t>& v) {
  return ZipCRC().crcBuffer(v.data(), static_cast<uint32_t>(v.size()));
}

// The traditional form of an entry: the 12-byte header, then the encrypted data.
std::vector<uint8_t> encryptEntry(const char* password, const std::vector<uint8_t>& plain) {
  PwdProtect p;
  p.setPassword(password);
  std::vector<uint8_t> out(PwdProtect::kHeaderBytes);
  // The header comes first, so the data is encrypted with keys already advanced by its 12 bytes.
  p.makeHeader(crcOf(plain), out.data());
  out.insert(out.end(), plain.begin(), plain.end());
  p.encryptBytes(out.data() + PwdProtect::kHeaderBytes, plain.size());
  return out;
}

// Checks the header and decrypts the data; false when the header check refuses the password.
bool decryptEntry(const char* password, const testkit::ZipEntry& e, std::vector<uint8_t>* out) {
  // Too short to hold a header.
  if (e.data.size() < PwdProtect::kHeaderBytes) return false;
  PwdProtect p;
  p.setPassword(password);
  p.initKeys();
  // Flag bit 3 (value 8) selects the time byte instead of the CRC's top byte.
  if (!p.checkHeader(e.data.data(), e.dosTime, e.crc, (e.flags & 8) != 0)) return false;
  out->assign(e.data.begin() + PwdProtect::kHeaderBytes, e.data.end());
  p.decryptBytes(out->data(), out->size());
  return true;
}

TEST(PwdProtect, HeaderCarriesTheCheckValueInItsLastTwoBytes) {
  PwdProtect enc;
  enc.setPassword("secret");
  uint8_t header[PwdProtect::kHeaderBytes];
  enc.makeHeader(0x12345678u, header);
  PwdProtect dec;
  dec.setPassword("secret");
  dec.initKeys();
  uint8_t plain[PwdProtect::kHeaderBytes];
  std::copy(header, header + 12, plain);
  dec.decryptBytes(plain, sizeof plain);
  // Bits 16..23 and 24..31 of 0x12345678.
  EXPECT_EQ(plain[10], 0x34);
  EXPECT_EQ(plain[11], 0x12);
  // The keys after the header are the same on both sides, ready for the data.
  EXPECT_EQ(enc.key0(), dec.key0());
  EXPECT_EQ(enc.key1(), dec.key1());
  EXPECT_EQ(enc.key2(), dec.key2());
}

TEST(PwdProtect, CheckHeaderComparesTheCrcOrTheTimeByte) {
  struct Case {
    const char* name;
    uint32_t check;    // what makeHeader stored (its top byte is compared)
    uint16_t dosTime;  // given to checkHeader
    uint32_t crc;      // given to checkHeader
    bool useTime;
    bool expected;
  };
  // Every check value is 0xAB000000, so the stored last byte is 0xAB. The time cases compare the
  // high byte of dosTime with it.
  const Case cases[] = {
      {"crc matches", 0xAB000000u, 0, 0xAB123456u, false, true},
      {"crc differs in the top byte", 0xAB000000u, 0, 0xAC123456u, false, false},
      {"only the top byte of the crc counts", 0xAB000000u, 0, 0xABFFFFFFu, false, true},
      {"time byte matches, crc ignored", 0xAB000000u, 0xAB00, 0x00000000u, true, true},
      {"time byte differs", 0xAB000000u, 0xAC00, 0xAB000000u, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PwdProtect enc;
    enc.setPassword("pw");
    uint8_t header[PwdProtect::kHeaderBytes];
    enc.makeHeader(c.check, header);
    PwdProtect dec;
    dec.setPassword("pw");
    dec.initKeys();
    EXPECT_EQ(dec.checkHeader(header, c.dosTime, c.crc, c.useTime), c.expected);
  }
}

TEST(PwdProtect, KeysRunOnFromTheHeaderIntoTheData) {
  const auto plain = testkit::randomBytes(1000, 1);
  const auto entry = encryptEntry("run on", plain);
  testkit::ZipEntry e;
  e.crc = crcOf(plain);
  e.data = entry;
  std::vector<uint8_t> back;
  ASSERT_TRUE(decryptEntry("run on", e, &back));
  EXPECT_EQ(back, plain);
  // Decrypting the data with keys fresh from the password (skipping the header) fails.
  PwdProtect p;
  p.setPassword("run on");
  p.initKeys();
  std::vector<uint8_t> skipped(entry.begin() + 12, entry.end());
  // Fresh keys lack the header's 12 updates, so the keystream differs from the first byte on.
  p.decryptBytes(skipped.data(), skipped.size());
  EXPECT_NE(skipped, plain);
}

TEST(ZipCryptParams, CopyFromTakesEveryMember) {
  ZipCryptParams a;
  a.encryptionMethod = ZipCryptParams::kMethodWinZipAes;
  a.keyLengthBits = 192;
  a.password.setString("pass");
  a.traditional = 1;
  a.checkCrc = 0xDEADBEEF;
  ZipCryptParams b;
  b.copyFrom(a);
  EXPECT_EQ(b.encryptionMethod, 4);
  EXPECT_EQ(b.keyLengthBits, 192);
  EXPECT_STREQ(b.password.getString(), "pass");
  EXPECT_EQ(b.traditional, 1);
  EXPECT_EQ(b.checkCrc, 0xDEADBEEFu);
  // shrinkToFit may leave a few bytes of slack, so the capacity is allowed up to 5 over the size.
  EXPECT_LE(b.password.getCapacity(), b.password.getSize() + 5);
}

class PwdProtectPeer : public testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::haveProgram("zip") || !testkit::haveProgram("unzip")) {
      GTEST_SKIP() << "zip and unzip are not installed (dev.sh installs them)";
    }
  }
  testkit::ScratchDir dir_;
};

TEST_F(PwdProtectPeer, DecryptsEntriesOfZipMinusP) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{1000}, size_t{70000}}) {
    SCOPED_TRACE(n);
    const auto plain = testkit::randomBytes(n, static_cast<uint32_t>(n));
    const std::string file = dir_ / "data.bin";
    const std::string zip = dir_ / ("t" + std::to_string(n) + ".zip");
    testkit::writeBytes(file, plain);
    // -0 stores without compression; -P sets the password.
    ASSERT_EQ(testkit::runCommand("cd '" + dir_.str() + "' && zip -q -0 -P 'right pw' '" + zip +
                                  "' data.bin"),
              0);
    const auto entries = testkit::readZip(zip);
    ASSERT_EQ(entries.size(), 1u);
    // Bit 0 marks the entry encrypted.
    ASSERT_EQ(entries[0].flags & 1, 1);
    std::vector<uint8_t> back;
    ASSERT_TRUE(decryptEntry("right pw", entries[0], &back));
    EXPECT_EQ(back, plain);
    // A wrong password is refused by the check byte, or (one time in 256) passes it and then
    // yields other bytes.
    std::vector<uint8_t> wrong;
    // The expectation holds when the password is refused, when the output differs, or when the
    // entry is empty.
    EXPECT_FALSE(decryptEntry("wrong pw", entries[0], &wrong) && wrong == plain && n > 0);
  }
}

TEST_F(PwdProtectPeer, UnzipAcceptsOurEntries) {
  for (size_t n : {size_t{0}, size_t{5}, size_t{4096}, size_t{100001}}) {
    SCOPED_TRACE(n);
    const auto plain = testkit::randomBytes(n, static_cast<uint32_t>(n + 9));
    testkit::ZipEntry e;
    e.name = "ours.bin";
    e.flags = 1;
    e.crc = crcOf(plain);
    e.size = static_cast<uint32_t>(n);
    e.data = encryptEntry("open sesame", plain);
    const std::string zip = dir_ / "ours.zip";
    testkit::writeBytes(zip, testkit::makeZip(e));
    std::string out;
    ASSERT_EQ(testkit::runCommand("unzip -p -P 'open sesame' '" + zip + "' ours.bin", &out), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), plain);
    // unzip must refuse the wrong password with a nonzero exit.
    EXPECT_NE(testkit::runCommand("unzip -p -P 'not it' '" + zip + "' ours.bin 2>/dev/null", &out),
              0);
  }
}

}  // namespace
}  // namespace qx
