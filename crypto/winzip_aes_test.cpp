/*
 * Tests WinZipAes from both ends. The main check compares encryptMemory's output byte for byte
 * with a second implementation built from OpenSSL EVP calls, using the salt read back from our own
 * output. Further tests cover sizes and key codes, fresh salts, each decryption failure with its
 * flags, log sentence and output, and the source and file paths under short reads, failing reads
 * and short writes. The last tests run the 7z program in both directions and are skipped when it
 * is not installed.
 */
#include "crypto/winzip_aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "compress/zip_crc.h"
#include "crypto/crypto_test_support.h"
#include "crypto/zip_test_archive.h"
#include "io/data_source.h"
#include "io/output.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/scratch_dir.h"
#include "text/data_buffer.h"
#include "text/log_base.h"
#include "text/string_buffer.h"

namespace qx {
namespace {

using testkit::bufferOf;
using testkit::bytes;
using testkit::toHex;

// Encrypts plain into a fresh buffer and returns the bytes written. With ok null, any failure
// fails the test. With ok given, the caller judges the result and still sees what was written
// before the failure, such as the 12-byte salt that precedes a failed key derivation.
std::vector<uint8_t> encryptMemory(const std::vector<uint8_t>& plain, const char* password,
                                   int keyCode, LogBase* log = nullptr, bool* ok = nullptr) {
  DataBuffer out;
  OutputDataBuffer output(&out);
  const bool result = WinZipAes().encryptMemory(plain.data(), static_cast<uint32_t>(plain.size()),
                                                StringBuffer(password), keyCode, &output, log);
  if (ok != nullptr) {
    *ok = result;
  } else {
    EXPECT_TRUE(result);
  }
  return bytes(out);
}

// WinZip AES written again with OpenSSL's EVP functions, for an entry with the given salt: the
// independent reference for our whole output.
std::vector<uint8_t> referenceEntry(const std::vector<uint8_t>& plain, const std::string& password,
                                    int keyCode, const std::vector<uint8_t>& salt) {
  // Key length in bytes: 16, 24 or 32 for codes 1, 2 and 3. derived holds the AES key, the HMAC
  // key and the 2-byte verifier, so 66 bytes for code 3.
  const int keyBytes = 8 * keyCode + 8;
  std::vector<uint8_t> derived(2 * keyBytes + 2);
  // PBKDF2-HMAC-SHA1 over the password's bytes, without a terminator, and the given salt; a result
  // of 1 means success.
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                              static_cast<int>(salt.size()), 1000, EVP_sha1(),
                              static_cast<int>(derived.size()), derived.data()),
            1);
  // ECB over single blocks is the bare AES block function, and counter mode is built by hand from
  // it below. Any code other than 1 and 2 takes 256 bits here.
  const EVP_CIPHER* ecb = keyCode == 1   ? EVP_aes_128_ecb()
                          : keyCode == 2 ? EVP_aes_192_ecb()
                                         : EVP_aes_256_ecb();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The cipher reads only its own key length from derived, that is the first keyBytes bytes.
  EVP_EncryptInit_ex(ctx, ecb, nullptr, derived.data(), nullptr);
  // With padding off, each 16-byte update yields exactly one block and no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> cipher = plain;
  // The counter starts at zero and is incremented before its first use, so the first block is
  // encrypted under counter 1.
  uint8_t counter[16] = {}, stream[16];
  for (size_t i = 0; i < cipher.size(); ++i) {
    // A new keystream block starts at every multiple of 16, i = 0 included. A 17-byte input
    // therefore uses counters 1 and 2, and the second serves only the last byte.
    if (i % 16 == 0) {
      // Little-endian increment of the low 8 bytes: the carry moves on only when a byte wraps to
      // 0, so 0xFF in byte 0 becomes 0 and byte 1 gains 1. The upper 8 bytes stay zero.
      for (int b = 0; b < 8 && ++counter[b] == 0; ++b) {
      }
      int n = 0;
      EVP_EncryptUpdate(ctx, stream, &n, counter, 16);
    }
    // Counter mode keeps the length: the ciphertext is exactly as long as the plaintext, with no
    // padding.
    cipher[i] ^= stream[i % 16];
  }
  EVP_CIPHER_CTX_free(ctx);
  uint8_t mac[EVP_MAX_MD_SIZE];
  size_t macLen = 0;
  // HMAC-SHA1 keyed with the second keyBytes of derived, computed over the ciphertext rather than
  // the plaintext; mac receives 20 bytes.
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, derived.data() + keyBytes, keyBytes,
            cipher.data(), cipher.size(), mac, sizeof mac, &macLen);
  // Assembles the entry as salt, verifier (the last two derived bytes), ciphertext, then the first
  // 10 bytes of the MAC.
  std::vector<uint8_t> out = salt;
  out.insert(out.end(), derived.end() - 2, derived.end());
  out.insert(out.end(), cipher.begin(), cipher.end());
  out.insert(out.end(), mac, mac + 10);
  return out;
}

TEST(WinZipAes, OutputEqualsAnIndependentImplementationForEveryKeySize) {
  // 8,097 bytes are written as a piece of 8,096 and one of 1 byte; the counter and the
  // authentication code run on across the cut, so the result is that of one piece.
  for (int code = 1; code <= 3; ++code) {
    // 8096 is one full piece, and 20000 is written as pieces of 8096, 8096 and 3808. 16 and 17
    // bracket one AES block, and 0 gives an entry of overhead only.
    for (size_t n : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{8096}, size_t{8097},
                     size_t{20000}}) {
      SCOPED_TRACE(testing::Message() << "code " << code << ", " << n << " bytes");
      const auto plain = testkit::randomBytes(n, static_cast<uint32_t>(n + code));
      const auto ours = encryptMemory(plain, "pass word", code);
      // Length is the plaintext plus salt, verifier and code; for example 17 bytes under code 2
      // give 17 + 24 = 41.
      ASSERT_EQ(ours.size(), n + static_cast<size_t>(WinZipAes::overhead(code)));
      const size_t s = WinZipAes::saltBytes(code);
      // The salt is random, so it is taken from our output. The reference must then match every
      // later byte, and each of those depends on the salt through the derived keys.
      const std::vector<uint8_t> salt(ours.begin(), ours.begin() + static_cast<long>(s));
      // Compared as hex so that a mismatch prints readably.
      EXPECT_EQ(toHex(ours), toHex(referenceEntry(plain, "pass word", code, salt)));
    }
  }
}

TEST(WinZipAes, SizesAndKeyCodes) {
  EXPECT_EQ(WinZipAes::overhead(1), 20);
  EXPECT_EQ(WinZipAes::overhead(2), 24);
  EXPECT_EQ(WinZipAes::overhead(3), 28);
  // Code 0 gets the 128-bit sizes, since codes other than 2 and 3 count as 1.
  EXPECT_EQ(WinZipAes::overhead(0), 20);
  // Key lengths in bits are read as their codes everywhere, salt length included.
  EXPECT_EQ(WinZipAes::overhead(256), 28);
  const auto plain = testkit::randomBytes(100, 1);
  const auto entry = encryptMemory(plain, "pw", 256);
  // 256 is read as code 3: 100 bytes plus 28 of overhead give 128, and decrypting with code 3
  // gives the plaintext back.
  EXPECT_EQ(entry.size(), 128u);
  DataBuffer out;
  EXPECT_TRUE(WinZipAes().decryptEntry(entry.data(), static_cast<uint32_t>(entry.size()),
                                       StringBuffer("pw"), 3, &out, nullptr, nullptr, nullptr));
  EXPECT_EQ(bytes(out), plain);
}

TEST(WinZipAes, SaltsNeverRepeat) {
  // Entries made one right after the other (the same millisecond, as a rule) under one password
  // get different salts, so different keys and keystreams.
  const std::vector<uint8_t> plain(64, 'x');
  const auto a = encryptMemory(plain, "same", 3);
  const auto b = encryptMemory(plain, "same", 3);
  // For code 3 the first 16 bytes are the salt.
  EXPECT_NE(toHex(std::vector<uint8_t>(a.begin(), a.begin() + 16)),
            toHex(std::vector<uint8_t>(b.begin(), b.begin() + 16)));
  // Bytes 18 to 81 are the ciphertext after the 16-byte salt and the 2-byte verifier. Equal
  // plaintext with unequal ciphertext shows that the keystreams differ.
  EXPECT_NE(toHex(std::vector<uint8_t>(a.begin() + 18, a.begin() + 18 + 64)),
            toHex(std::vector<uint8_t>(b.begin() + 18, b.begin() + 18 + 64)));
}

TEST(WinZipAes, DecryptFailures) {
  // A fixed salt keeps the outcome of the wrong password fixed: a random one would let about
  // one wrong password in 65,536 pass the verifier and fail at the code instead.
  const auto plain = testkit::randomBytes(300, 4);
  // The reference with a salt fixed by its seed makes every case below repeatable.
  const auto entry = referenceEntry(plain, "right", 1, testkit::randomBytes(8, 5));
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::string password;
    const char* log;
    bool wrongPassword;
    bool wrongCode;
    bool keepsPlaintext;
  };
  std::vector<uint8_t> badCode = entry;
  // Flips the low bit of the code's last byte and leaves the ciphertext untouched. Decryption
  // therefore still yields the plaintext, and only the comparison of codes fails.
  badCode.back() ^= 1;
  const Case cases[] = {
      {"one byte short of salt + 12", std::vector<uint8_t>(19, 0), "right",
       "Not enough data for a WinZip AES entry", false, false, false},
      {"129-byte password", entry, std::string(129, 'p'),
       "WinZip AES decrypt initialization failed", false, false, false},
      {"wrong password", entry, "wrong", "Invalid password for WinZip AES decryption", true, false,
       false},
      {"altered authentication code", badCode, "right", "WinZip AES authentication code mismatch",
       false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataBuffer out;
    LogRecorder log;
    // Both flags start true, so the test can see decryptEntry set them back to false wherever a
    // case expects false.
    bool wrongPassword = true, wrongCode = true;
    StringBuffer password;
    // The length is given explicitly, so all 129 bytes of the long password are appended.
    password.appendN(c.password.data(), static_cast<int>(c.password.size()));
    EXPECT_FALSE(WinZipAes().decryptEntry(c.data.data(), static_cast<uint32_t>(c.data.size()),
                                          password, 1, &out, &log, &wrongPassword, &wrongCode));
    EXPECT_TRUE(log.hasError(c.log)) << log.dump();
    EXPECT_EQ(wrongPassword, c.wrongPassword);
    EXPECT_EQ(wrongCode, c.wrongCode);
    // After a wrong code the decrypted bytes stay in the output; otherwise nothing is output.
    EXPECT_EQ(bytes(out), c.keepsPlaintext ? plain : std::vector<uint8_t>());
  }
  DataBuffer out;
  // Null data with a nonzero length is answered false, with no log to check here.
  EXPECT_FALSE(WinZipAes().decryptEntry(nullptr, 100, StringBuffer("x"), 1, &out, nullptr, nullptr,
                                        nullptr));
}

TEST(WinZipAes, PasswordLengthLimitAndEmptyEntry) {
  const std::string longest(128, 'k');
  const auto entry = encryptMemory({}, longest.c_str(), 2);
  // 12-byte salt for code 2 plus 2 verifier bytes plus 10 code bytes; there is no data.
  ASSERT_EQ(entry.size(), 24u);  // salt + 12: no data
  DataBuffer out;
  // Prefilled with bytes so the size check below shows the output was emptied, not appended to.
  out.append("old", 3);
  EXPECT_TRUE(WinZipAes().decryptEntry(entry.data(), 24, StringBuffer(longest.c_str()), 2, &out,
                                       nullptr, nullptr, nullptr));
  EXPECT_EQ(out.getSize(), 0u);

  LogRecorder log;
  bool ok = true;
  const std::string tooLong(129, 'k');
  // 129 bytes is one more than kMaxPasswordBytes.
  const auto written = encryptMemory({1, 2, 3}, tooLong.c_str(), 2, &log, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log.hasError("WinZip AES encrypt initialization failed"));
  // 12 bytes is the salt length for code 2.
  EXPECT_EQ(written.size(), 12u);  // the salt was written before the keys were derived
}

// A source that delivers its data in reads of at most `chunk` bytes and fails the read after
// `failAfter` successful ones (never, when failAfter is negative).
class ChunkedSource : public DataSource {
 public:
  ChunkedSource(const std::vector<uint8_t>& data, uint32_t chunk, int failAfter)
      : data_(data), chunk_(chunk), failAfter_(failAfter) {}
  bool readSource(void* buf, uint32_t maxBytes, uint32_t* nRead, LogBase* log) override {
    *nRead = 0;
    // reads_ counts only when a failure is planned. With failAfter 3, reads 0, 1 and 2 succeed and
    // the fourth fails.
    if (failAfter_ >= 0 && reads_++ >= failAfter_) {
      logError(log, "read failed");
      return false;
    }
    // The smallest of the caller's room, the chunk and what remains. At the end this is 0 and the
    // read still succeeds.
    uint32_t n = std::min<uint32_t>({maxBytes, chunk_, static_cast<uint32_t>(data_.size() - pos_)});
    std::copy(data_.begin() + pos_, data_.begin() + pos_ + n, static_cast<uint8_t*>(buf));
    pos_ += n;
    *nRead = n;
    return true;
  }
  // encryptSource stops reading once this reports true.
  bool endOfStream() override { return pos_ == data_.size(); }

 private:
  std::vector<uint8_t> data_;
  uint32_t chunk_;
  int failAfter_;
  int reads_ = 0;
  size_t pos_ = 0;
};

// An output that takes only the first `limit` bytes.
class ShortOutput : public Output {
 public:
  explicit ShortOutput(uint32_t limit) : limit_(limit) {}
  // Accepts bytes until limit_ is reached and then reports zero items. Only whole items are
  // counted as taken.
  uint32_t writeItems(const void*, uint32_t itemSize, uint32_t count, LogBase*) override {
    const uint32_t n = itemSize * count;
    // taken_ never exceeds limit_, so the subtraction cannot wrap.
    const uint32_t take = std::min(n, limit_ - taken_);
    taken_ += take;
    return take / itemSize;
  }

 private:
  uint32_t limit_;
  uint32_t taken_ = 0;
};

TEST(WinZipAes, EncryptSourceReadsUntilTheEndAndReportsFailures) {
  const auto plain = testkit::randomBytes(30000, 6);
  {
    // Short reads cut the data anywhere; the entry still decrypts and counts every byte.
    ChunkedSource source(plain, 1000, -1);
    DataBuffer out;
    OutputDataBuffer output(&out);
    // Starts at 5 to show that the count is added to, not overwritten.
    uint64_t bytesRead = 5;
    ASSERT_TRUE(
        WinZipAes().encryptSource(&source, StringBuffer("src"), 2, &output, nullptr, &bytesRead));
    EXPECT_EQ(bytesRead, 5u + plain.size());
    DataBuffer back;
    ASSERT_TRUE(WinZipAes().decryptEntryBuffer(out, StringBuffer("src"), 2, &back, nullptr, nullptr,
                                               nullptr));
    EXPECT_EQ(bytes(back), plain);
  }
  {
    // A read that fails in the middle must not end the entry as if the data were complete.
    ChunkedSource source(plain, 1000, 3);
    DataBuffer out;
    OutputDataBuffer output(&out);
    LogRecorder log;
    EXPECT_FALSE(
        WinZipAes().encryptSource(&source, StringBuffer("src"), 2, &output, &log, nullptr));
    EXPECT_TRUE(log.hasError("read failed"));
  }
  {
    // A memory source with nothing in it is simply empty.
    MemoryDataSource empty;
    DataBuffer out;
    OutputDataBuffer output(&out);
    ASSERT_TRUE(WinZipAes().encryptSource(&empty, StringBuffer("e"), 1, &output, nullptr, nullptr));
    // An empty entry under code 1 is its 20 bytes of overhead.
    EXPECT_EQ(out.getSize(), 20u);
  }
  {
    // The 10 bytes of salt and verifier fit within 100, but the first encrypted piece does not, so
    // the failure comes from a data write.
    ShortOutput full(100);
    LogRecorder log;
    EXPECT_FALSE(WinZipAes().encryptMemory(plain.data(), 30000, StringBuffer("w"), 1, &full, &log));
    EXPECT_TRUE(log.hasError("Failed to write WinZip AES output"));
  }
}

TEST(WinZipAes, EncryptFileRoundTripsAndAMissingFileFailsSilently) {
  testkit::ScratchDir dir;
  const auto plain = testkit::randomBytes(50000, 8);
  testkit::writeBytes(dir / "in.bin", plain);
  DataBuffer out;
  OutputDataBuffer output(&out);
  uint64_t bytesRead = 0;
  ASSERT_TRUE(WinZipAes().encryptFile((dir / "in.bin").c_str(), StringBuffer("file"), 3, &output,
                                      nullptr, &bytesRead));
  // Every byte of the file is counted: 50000.
  EXPECT_EQ(bytesRead, plain.size());
  DataBuffer back;
  ASSERT_TRUE(WinZipAes().decryptEntryBuffer(out, StringBuffer("file"), 3, &back, nullptr, nullptr,
                                             nullptr));
  EXPECT_EQ(bytes(back), plain);

  LogRecorder log;
  DataBuffer none;
  OutputDataBuffer noOutput(&none);
  EXPECT_FALSE(WinZipAes().encryptFile((dir / "missing").c_str(), StringBuffer("x"), 1, &noOutput,
                                       &log, nullptr));
  // The missing file leaves no log entries and an empty output.
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(none.getSize(), 0u);
}

class WinZipAesPeer : public testing::Test {
 protected:
  void SetUp() override {
    // Skipped, not failed, when the 7z program is absent.
    if (!testkit::haveProgram("7z")) GTEST_SKIP() << "7z is not installed (dev.sh installs it)";
  }
  testkit::ScratchDir dir_;
};

TEST_F(WinZipAesPeer, DecryptsEntriesOf7z) {
  struct Case {
    const char* method;
    int strength;
  };
  for (const Case& c : {Case{"AES128", 1}, Case{"AES256", 3}}) {
    for (size_t n : {size_t{1}, size_t{8097}, size_t{100000}}) {
      SCOPED_TRACE(testing::Message() << c.method << ", " << n << " bytes");
      const auto plain = testkit::randomBytes(n, static_cast<uint32_t>(n));
      testkit::writeBytes(dir_ / "data.bin", plain);
      const std::string zip = dir_ / (std::string(c.method) + std::to_string(n) + ".zip");
      // -mx=0 stores without compression, so the entry data is the encrypted plaintext itself.
      // -mem picks the AES strength, and the quoted password contains a space.
      ASSERT_EQ(testkit::runCommand("cd '" + dir_.str() + "' && 7z a -tzip -mx=0 -mem=" + c.method +
                                    " '-pright pw' '" + zip + "' data.bin >/dev/null"),
                0);
      const auto entries = testkit::readZip(zip);
      ASSERT_EQ(entries.size(), 1u);
      // Confirms that 7z wrote the method and strength the case expects before decrypting.
      ASSERT_EQ(entries[0].method, testkit::kMethodWinZipAes);
      ASSERT_EQ(testkit::winZipAesStrength(entries[0]), c.strength);
      const auto& data = entries[0].data;
      DataBuffer out;
      LogRecorder log;
      ASSERT_TRUE(WinZipAes().decryptEntry(data.data(), static_cast<uint32_t>(data.size()),
                                           StringBuffer("right pw"), c.strength, &out, &log,
                                           nullptr, nullptr))
          << log.dump();
      EXPECT_EQ(bytes(out), plain);
      bool wrongPassword = false, wrongCode = false;
      EXPECT_FALSE(WinZipAes().decryptEntry(data.data(), static_cast<uint32_t>(data.size()),
                                            StringBuffer("wrong pw"), c.strength, &out, nullptr,
                                            &wrongPassword, &wrongCode));
      // A wrong password is refused at the verifier or, rarely, at the authentication code.
      EXPECT_TRUE(wrongPassword || wrongCode);
    }
  }
}

TEST_F(WinZipAesPeer, SevenZipAcceptsOurEntries) {
  for (int code = 1; code <= 3; ++code) {
    for (size_t n : {size_t{0}, size_t{8097}, size_t{65536}}) {
      SCOPED_TRACE(testing::Message() << "code " << code << ", " << n << " bytes");
      const auto plain = testkit::randomBytes(n, static_cast<uint32_t>(n * 3 + code));
      testkit::ZipEntry e;
      e.name = "ours.bin";
      // Flag bit 0 marks the entry encrypted.
      e.versionNeeded = 51;
      e.flags = 1;
      e.method = testkit::kMethodWinZipAes;
      // AE-1: the CRC of the plaintext is kept and checked too.
      e.crc = ZipCRC().crcBuffer(plain.data(), static_cast<uint32_t>(plain.size()));
      e.size = static_cast<uint32_t>(n);
      e.extra = testkit::winZipAesExtra(1, static_cast<uint8_t>(code), 0);
      e.data = encryptMemory(plain, "seven zip", code);
      const std::string zip = dir_ / "ours.zip";
      testkit::writeBytes(zip, testkit::makeZip(e));
      std::string out;
      // The test command must exit 0 and report success in its output.
      EXPECT_EQ(testkit::runCommand("7z t '-pseven zip' '" + zip + "'", &out), 0) << out;
      EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;
      // Extracts to standard output and compares the bytes with the plaintext.
      ASSERT_EQ(testkit::runCommand("7z x -so '-pseven zip' '" + zip + "' 2>/dev/null", &out), 0);
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), plain);
      // Only nonempty entries are required to fail under a wrong password.
      if (n > 0) {
        EXPECT_NE(testkit::runCommand("7z t -pwrong '" + zip + "' >/dev/null 2>&1"), 0);
      }
    }
  }
}

}  // namespace
}  // namespace qx
