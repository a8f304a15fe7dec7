/*
 * Checks the pass-phrase encryption from both sides. For the memory form it checks the sizes and
 * the double PKCS#7 padding; for the file form it checks the single end padding and the CBC
 * chaining across 800,000-byte pieces. Both AES forms are compared with AES-256-CBC computed by
 * OpenSSL from the same key bytes. The helpers run byte vectors through the four entry points; the
 * file ones use files named plain, cipher and back in the fixture's scratch directory. Other tests
 * cover each cipher and key length, repeatability, the Twofish one-piece limit, decryption across
 * the two forms, and failure on missing input or a stopping monitor.
 */
#include "crypto/passphrase_crypt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/blowfish.h"
#include "crypto/crypto_test_support.h"
#include "crypto/zip_test_archive.h"
#include "io/progress_monitor.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/scratch_dir.h"
#include "text/data_buffer.h"
#include "text/log_base.h"

namespace qx {
namespace {

using testkit::bufferOf;
using testkit::bytes;
using testkit::toHex;

// Both the entry points and opensslAesCbc derive their key from this one phrase, so the OpenSSL
// comparisons only hold while they share it.
constexpr char kPhrase[] = "entry pass phrase";

std::vector<uint8_t> memoryEncrypt(int type, const std::vector<uint8_t>& plain, int keyBits = 256) {
  DataBuffer out;
  EXPECT_TRUE(encryptMemoryWithPassPhrase(type, keyBits, kPhrase, plain.data(),
                                          static_cast<uint32_t>(plain.size()), &out));
  // A failed call is recorded by EXPECT_TRUE, but the test goes on with the bytes out holds.
  return bytes(out);
}

std::vector<uint8_t> memoryDecrypt(int type, const std::vector<uint8_t>& cipher,
                                   int keyBits = 256) {
  DataBuffer out;
  EXPECT_TRUE(decryptMemoryWithPassPhrase(type, keyBits, kPhrase, cipher.data(),
                                          static_cast<uint32_t>(cipher.size()), &out));
  return bytes(out);
}

std::vector<uint8_t> pkcs7(std::vector<uint8_t> v) {
  // Always 1 to 16: 100 bytes get 12 bytes of 12, and a length already a multiple of 16 gets a
  // whole block, so 16 becomes 32.
  const size_t pad = 16 - v.size() % 16;
  v.insert(v.end(), pad, static_cast<uint8_t>(pad));
  return v;
}

// AES-256-CBC from the zero IV under the pass phrase's key bytes MD5(P) || MD5(base64(P)), by
// OpenSSL, without padding of its own.
std::vector<uint8_t> opensslAesCbc(const std::vector<uint8_t>& padded) {
  const std::string phrase = kPhrase;
  uint8_t key[32];
  unsigned int n = 0;
  EVP_Digest(phrase.data(), phrase.size(), key, &n, EVP_md5(), nullptr);
  // Base64 of n bytes takes 4 * ceil(n / 3) characters, plus room for the terminating zero
  // EVP_EncodeBlock writes; the 17-byte phrase gives 24 + 1.
  std::vector<uint8_t> b64(4 * ((phrase.size() + 2) / 3) + 1);
  const int b64Len = EVP_EncodeBlock(b64.data(), reinterpret_cast<const uint8_t*>(phrase.data()),
                                     static_cast<int>(phrase.size()));
  // Only b64Len bytes are hashed, leaving out the terminator; this second digest fills key bytes
  // 16 to 31.
  EVP_Digest(b64.data(), static_cast<size_t>(b64Len), key + 16, &n, EVP_md5(), nullptr);
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
  // With padding off and input already a multiple of 16, EncryptUpdate alone writes every block
  // into out, so no final call is made.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> out(padded.size());
  int len = 0;
  EVP_EncryptUpdate(ctx, out.data(), &len, padded.data(), static_cast<int>(padded.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(PassPhraseMemory, AesSizesAndTheDoublePadding) {
  struct Case {
    size_t plain;
    size_t cipher;
  };
  // Each size gains two layers: 1 pads to 16, then 32; 16 pads to 32, then 48; 1000 pads to 1008,
  // then 1024. Length 0 stays empty.
  for (const Case& c : {Case{0, 0}, Case{1, 32}, Case{15, 32}, Case{16, 48}, Case{1000, 1024}}) {
    SCOPED_TRACE(c.plain);
    const auto plain = testkit::randomBytes(c.plain, static_cast<uint32_t>(c.plain));
    const auto cipher = memoryEncrypt(kPassPhraseAes, plain);
    ASSERT_EQ(cipher.size(), c.cipher);
    if (c.plain > 0) {
      // Both padding layers are built here by hand, leaving only the CBC step to OpenSSL.
      EXPECT_EQ(toHex(cipher), toHex(opensslAesCbc(pkcs7(pkcs7(plain)))));
    }
    EXPECT_EQ(memoryDecrypt(kPassPhraseAes, cipher), plain);
  }
}

TEST(PassPhraseMemory, EveryCipherRoundTripsAndRepeatsItself) {
  for (int type : {kPassPhraseAes, kPassPhraseTwofish, kPassPhraseBlowfish}) {
    for (int keyBits : {128, 192, 256}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << keyBits << " bits");
      const auto plain = testkit::randomBytes(777, static_cast<uint32_t>(type + keyBits));
      const auto cipher = memoryEncrypt(type, plain, keyBits);
      // 777 bytes plus 7 of inner padding make 784, and the second layer adds 16 more: 800.
      EXPECT_EQ(cipher.size(), 800u);
      EXPECT_EQ(memoryEncrypt(type, plain, keyBits), cipher);  // no salt: the same every time
      EXPECT_EQ(memoryDecrypt(type, cipher, keyBits), plain);
    }
  }
}

TEST(PassPhraseMemory, RefusesMissingInputsButNotAnEmptyOne) {
  DataBuffer out;
  out.append("old", 3);
  // Length 0 returns before any null check, so null phrase and data still give true and clear the
  // old content.
  EXPECT_TRUE(encryptMemoryWithPassPhrase(kPassPhraseAes, 128, nullptr, nullptr, 0, &out));
  EXPECT_EQ(out.getSize(), 0u);
  const uint8_t x[1] = {1};
  EXPECT_FALSE(encryptMemoryWithPassPhrase(kPassPhraseAes, 128, kPhrase, nullptr, 1, &out));
  EXPECT_FALSE(encryptMemoryWithPassPhrase(kPassPhraseAes, 128, nullptr, x, 1, &out));
  EXPECT_FALSE(decryptMemoryWithPassPhrase(kPassPhraseAes, 128, nullptr, x, 1, &out));
  // 7 names no cipher type, so the call fails.
  EXPECT_FALSE(encryptMemoryWithPassPhrase(7, 128, kPhrase, x, 1, &out));
}

class PassPhraseFile : public testing::Test {
 protected:
  std::string path(const std::string& name) { return dir_ / name; }

  // Encrypts `plain` from a file with the file form; *ok receives the result.
  std::vector<uint8_t> encryptFile(int type, const std::vector<uint8_t>& plain, bool* ok = nullptr,
                                   LogRecorder* log = nullptr) {
    testkit::writeBytes(path("plain"), plain);
    // Removing the output first means a failed call cannot leave a stale file from an earlier case
    // for readBytes to return.
    std::filesystem::remove(path("cipher"));
    const bool result = encryptFileWithPassPhrase(type, 256, kPhrase, path("plain").c_str(),
                                                  path("cipher").c_str(), nullptr, log);
    if (ok != nullptr) {
      *ok = result;
    } else {
      EXPECT_TRUE(result);
    }
    return testkit::readBytes(path("cipher"));
  }

  std::vector<uint8_t> decryptFile(int type, const std::vector<uint8_t>& cipher, bool* ok = nullptr,
                                   LogRecorder* log = nullptr) {
    testkit::writeBytes(path("cipher"), cipher);
    std::filesystem::remove(path("back"));
    const bool result = decryptFileWithPassPhrase(type, 256, kPhrase, path("cipher").c_str(),
                                                  path("back").c_str(), nullptr, log);
    if (ok != nullptr) {
      *ok = result;
    } else {
      EXPECT_TRUE(result);
    }
    return testkit::readBytes(path("back"));
  }

  testkit::ScratchDir dir_;
};

TEST_F(PassPhraseFile, AesSizesAndOneCbcStreamOverThePieces) {
  // 800,000-byte pieces chained: the file form equals one CBC pass over the file with a single
  // padding at its end; its last piece may be as short as 16 bytes.
  for (size_t n : {size_t{0}, size_t{1}, size_t{799999}, size_t{800000}, size_t{800001},
                   size_t{1600000}, size_t{2000017}}) {
    SCOPED_TRACE(n);
    const auto plain = testkit::randomBytes(n, static_cast<uint32_t>(n));
    const auto cipher = encryptFile(kPassPhraseAes, plain);
    // One padding only: 800000 gives 800016, and 2000017 gives 2000032, whose last piece holds the
    // final 17 plaintext bytes.
    ASSERT_EQ(cipher.size(), n == 0 ? 0 : (n / 16 + 1) * 16);
    if (n > 0) {
      // Equality with one CBC pass over the whole padded file shows the chaining value is carried
      // correctly from piece to piece.
      EXPECT_TRUE(cipher == opensslAesCbc(pkcs7(plain)));
    }
    EXPECT_TRUE(decryptFile(kPassPhraseAes, cipher) == plain);
  }
}

TEST_F(PassPhraseFile, BlowfishRoundTripsAcrossPieces) {
  for (size_t n : {size_t{1}, size_t{800000}, size_t{1600001}}) {
    SCOPED_TRACE(n);
    const auto plain = testkit::randomBytes(n, static_cast<uint32_t>(n + 1));
    const auto cipher = encryptFile(kPassPhraseBlowfish, plain);
    ASSERT_EQ(cipher.size(), (n / 16 + 1) * 16);
    // ECB with one padding at the end: the pieces give what one encryptBuffer over the whole
    // file gives.
    BlowFish whole;
    whole.setKeyLength(256);
    whole.setPassPhrase(kPhrase);
    DataBuffer all;
    all.append(plain.data(), static_cast<uint32_t>(plain.size()));
    // No hand padding here: encryptBuffer pads once, as the file form does once at its end.
    EXPECT_TRUE(bytes(*whole.encryptBuffer(all)) == cipher);
    EXPECT_TRUE(decryptFile(kPassPhraseBlowfish, cipher) == plain);
  }
}

TEST_F(PassPhraseFile, TwofishIsLimitedToOnePiece) {
  const auto plain = testkit::randomBytes(800000, 2);
  const auto cipher = encryptFile(kPassPhraseTwofish, plain);
  // 800000 is a multiple of 16, so a whole padding block is added: 800016, the Twofish decryption
  // limit.
  ASSERT_EQ(cipher.size(), 800016u);
  EXPECT_TRUE(decryptFile(kPassPhraseTwofish, cipher) == plain);

  // Longer inputs fail cleanly: false, a log sentence, and no output file at all.
  bool ok = true;
  LogRecorder log;
  // 800001 bytes exceed the single piece, so the call refuses before creating the output, which
  // the exists check below confirms.
  encryptFile(kPassPhraseTwofish, testkit::randomBytes(800001, 3), &ok, &log);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(log.entries().empty());
  EXPECT_FALSE(std::filesystem::exists(path("cipher")));
  LogRecorder log2;
  auto longer = cipher;
  // One block beyond the 800016-byte limit; the appended zeros are never read, since the size
  // check comes first.
  longer.resize(800032, 0);
  decryptFile(kPassPhraseTwofish, longer, &ok, &log2);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(log2.entries().empty());
  EXPECT_FALSE(std::filesystem::exists(path("back")));
}

TEST_F(PassPhraseFile, CrossDecryptionBetweenTheForms) {
  // The memory form's inner padding survives a file-form decryption.
  const auto plain = testkit::randomBytes(100, 4);
  const auto memoryCipher = memoryEncrypt(kPassPhraseAes, plain);
  // Inside, 100 bytes pad to 112 before the second layer; the file form strips only that outer
  // layer, so pkcs7(plain) comes back.
  EXPECT_TRUE(decryptFile(kPassPhraseAes, memoryCipher) == pkcs7(plain));
  // A file-form ciphertext through the memory form loses the plaintext's last p bytes when its
  // last byte p is 1 to 16, and nothing otherwise.
  struct Case {
    uint8_t last;
    size_t lost;
  };
  // Last bytes 5 and 16 are taken for padding by the memory form's second removal and cut off; 17
  // and 0 are outside 1 to 16, so nothing is lost.
  for (const Case& c : {Case{5, 5}, Case{16, 16}, Case{17, 0}, Case{0, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.last));
    auto data = plain;
    data.back() = c.last;
    const auto fileCipher = encryptFile(kPassPhraseAes, data);
    // The prefix the memory form keeps: the whole input minus the last c.lost bytes.
    const std::vector<uint8_t> expected(data.begin(), data.end() - static_cast<long>(c.lost));
    EXPECT_EQ(memoryDecrypt(kPassPhraseAes, fileCipher), expected);
  }
}

TEST_F(PassPhraseFile, SameInputGivesTheSameCiphertext) {
  const auto plain = testkit::randomBytes(900000, 5);
  for (int type : {kPassPhraseAes, kPassPhraseBlowfish}) {
    SCOPED_TRACE(type);
    // 900000 bytes span two pieces; with no salt, two separate encryptions must agree byte for
    // byte.
    EXPECT_TRUE(encryptFile(type, plain) == encryptFile(type, plain));
  }
}

TEST_F(PassPhraseFile, MissingInputAndAbortingMonitorFail) {
  // A missing input fails when its file information is loaded, before any output is created.
  EXPECT_FALSE(encryptFileWithPassPhrase(kPassPhraseAes, 256, kPhrase, path("none").c_str(),
                                         path("out").c_str(), nullptr, nullptr));
  EXPECT_FALSE(std::filesystem::exists(path("out")));

  struct Stop : ProgressEvent {
    // Both callbacks request a stop, so whichever one the monitor raises ends the operation.
    void onPercentDone(uint32_t, bool* abort) override { *abort = true; }
    void onHeartbeat(bool* abort) override { *abort = true; }
  } stop;
  ProgressMonitor monitor;
  monitor.setEventSink(&stop);
  monitor.setTotal(1600000);
  // 1,600,000 bytes make two pieces, so a stop after the first leaves input unread.
  testkit::writeBytes(path("plain"), testkit::randomBytes(1600000, 6));
  EXPECT_FALSE(encryptFileWithPassPhrase(kPassPhraseAes, 256, kPhrase, path("plain").c_str(),
                                         path("out").c_str(), &monitor, nullptr));
  // The monitor records the stop, which shows the false above came from the abort rather than from
  // a read or write.
  EXPECT_TRUE(monitor.wasAborted());
}

}  // namespace
}  // namespace qx
