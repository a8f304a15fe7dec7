/*
 * Checks SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1 against fixed expected digests and against
 * OpenSSL's libcrypto, computed over the same inputs. The helpers wrap each side so that results
 * are compared as hex strings. Most tests are parameterized over the compression road, so the
 * automatic choice and the forced portable code must both give the same answers. The split-feeding
 * test drives sha1Update in uneven pieces, checking the context's block buffering across calls.
 */
#include "crypto/sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "crypto/crypto_test_support.h"
#include "tests/support/sample_bytes.h"

namespace qx {
namespace {

using testkit::bytesOf;
using testkit::fromHex;
using testkit::toHex;

std::string ourSha1(const std::vector<uint8_t>& m) {
  uint8_t d[kSha1DigestSize];
  sha1Digest(m.data(), m.size(), d);
  return toHex(d, sizeof d);
}

std::string opensslSha1(const std::vector<uint8_t>& m) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // EVP_Digest answers 1 on success and sets n to the digest length, 20 for SHA-1, so a failure
  // shows both as a test failure and as a short hex string.
  EXPECT_EQ(EVP_Digest(m.data(), m.size(), out, &n, EVP_sha1(), nullptr), 1);
  return toHex(out, n);
}

std::string ourHmac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& m) {
  HmacSha1 h;
  h.init(key.data(), key.size());
  h.update(m.data(), m.size());
  uint8_t mac[kSha1DigestSize];
  h.final(mac);
  return toHex(mac, sizeof mac);
}

std::string opensslHmac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& m) {
  uint8_t out[EVP_MAX_MD_SIZE];
  size_t n = 0;
  // An empty vector's data() may be null, so an empty key is passed as a non-null pointer with
  // length 0; no byte behind it is read.
  const uint8_t* k = key.empty() ? reinterpret_cast<const uint8_t*>("") : key.data();
  // EVP_Q_mac answers its output pointer on success and null on failure.
  EXPECT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, k, key.size(), m.data(), m.size(),
                      out, sizeof out, &n),
            nullptr);
  return toHex(out, n);
}

std::string ourPbkdf2(const std::vector<uint8_t>& p, const std::vector<uint8_t>& s, uint32_t c,
                      size_t len) {
  std::vector<uint8_t> out(len);
  // out starts as zeros, so a refused derivation also fails the hex comparison of the caller.
  EXPECT_TRUE(pbkdf2HmacSha1(p.data(), p.size(), s.data(), s.size(), c, out.data(), len));
  return toHex(out);
}

// The digest tests run on both compression roads: the automatic choice (the processor's SHA
// instructions where it has them) and the portable code, forced.
class Sha1Road : public testing::TestWithParam<bool> {
 protected:
  // GetParam() is false for the automatic choice and true for the forced portable code; the header
  // requires setting this before any digest runs, which SetUp does.
  void SetUp() override { sha1ForcePortable(GetParam()); }
  // Returning to the automatic choice keeps the forced road from leaking into later tests,
  // including the unparameterized ones.
  void TearDown() override { sha1ForcePortable(false); }
};

// testing::Bool() yields false and true, so each TEST_P runs once per road.
INSTANTIATE_TEST_SUITE_P(AutomaticAndPortable, Sha1Road, testing::Bool());

TEST_P(Sha1Road, Sha1Fips180Examples) {
  struct Case {
    const char* name;
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The million-byte case runs 15625 full blocks through the compression function plus one
    // padding block.
    EXPECT_EQ(ourSha1(bytesOf(c.message)), c.digest);
  }
}

TEST_P(Sha1Road, Sha1MatchesOpensslAtEveryLengthAndAnySplit) {
  // Lengths cover every padding case (55, 56, 63, 64 mod 64) and multi-block messages; each
  // message is also fed in uneven pieces, so the buffering across calls is exercised.
  for (size_t n = 0; n < 300; ++n) {
    SCOPED_TRACE(n);
    const auto m = testkit::randomBytes(n, static_cast<uint32_t>(n));
    const std::string expected = opensslSha1(m);
    ASSERT_EQ(ourSha1(m), expected);
    Sha1Context ctx;
    sha1Init(&ctx);
    size_t pos = 0;
    // The piece sizes run 1, 4, 13, 40, 50, 9, 28 and so on, always between 1 and 71, so some
    // pieces stop inside a block and others cross a 64-byte boundary.
    for (size_t piece = 1; pos < n; piece = piece * 3 % 71 + 1) {
      // The last piece is clipped to the bytes left, so pos ends exactly at n.
      const size_t take = std::min(piece, n - pos);
      sha1Update(&ctx, m.data() + pos, take);
      pos += take;
    }
    uint8_t d[kSha1DigestSize];
    sha1Final(&ctx, d);
    ASSERT_EQ(toHex(d, sizeof d), expected);
  }
  // 3 << 20 is 3145728 bytes, 49152 whole blocks in a single call, the bulk path of the
  // compression function.
  const auto big = testkit::randomBytes(3 << 20, 7);
  EXPECT_EQ(ourSha1(big), opensslSha1(big));
}

TEST_P(Sha1Road, HmacRfc2202Vectors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* mac;
  };
  std::vector<uint8_t> key25;
  // key25 holds the bytes 1 to 25.
  for (uint8_t i = 1; i <= 25; ++i) key25.push_back(i);
  const Case cases[] = {
      {"1", std::vector<uint8_t>(20, 0x0b), bytesOf("Hi There"),
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"2", bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"3", std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"4", key25, std::vector<uint8_t>(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {"5", std::vector<uint8_t>(20, 0x0c), bytesOf("Test With Truncation"),
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {"6 key longer than a block", std::vector<uint8_t>(80, 0xaa),
       bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"7", std::vector<uint8_t>(80, 0xaa),
       bytesOf("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ourHmac(c.key, c.data), c.mac);
  }
}

TEST_P(Sha1Road, HmacMatchesOpensslForKeyAndMessageLengths) {
  // 63 and 64 are used as they are, while 65 and 200 exceed one block and are replaced by their
  // SHA-1 first; 0 is the empty key.
  const size_t keyLengths[] = {0, 1, 20, 63, 64, 65, 200};
  for (size_t k : keyLengths) {
    // Message lengths 0, 7, ..., 147: 22 lengths, several past one block.
    for (size_t n = 0; n < 150; n += 7) {
      SCOPED_TRACE(testing::Message() << "key " << k << " message " << n);
      const auto key = testkit::randomBytes(k, static_cast<uint32_t>(k + 1000));
      const auto m = testkit::randomBytes(n, static_cast<uint32_t>(n));
      EXPECT_EQ(ourHmac(key, m), opensslHmac(key, m));
    }
  }
}

TEST(HmacSha1, RestartGivesTheSameCodeUnderTheSameKey) {
  HmacSha1 h;
  const auto key = bytesOf("key");
  h.init(key.data(), key.size());
  uint8_t first[kSha1DigestSize], second[kSha1DigestSize];
  h.update(key.data(), key.size());
  h.final(first);
  h.update(key.data(), key.size());  // final restarts under the same key
  h.final(second);
  EXPECT_EQ(toHex(first, 20), toHex(second, 20));
}

TEST_P(Sha1Road, Pbkdf2Rfc6070Vectors) {
  struct Case {
    const char* name;
    std::string password;
    std::string salt;
    uint32_t iterations;
    size_t length;
    const char* key;
  };
  const Case cases[] = {
      {"1 iteration", "password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"2 iterations", "password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"4096 iterations", "password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"two blocks", "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"NUL bytes", std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
       "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ourPbkdf2(bytesOf(c.password), bytesOf(c.salt), c.iterations, c.length), c.key);
  }
}

TEST_P(Sha1Road, Pbkdf2MatchesOpensslForWinZipAesShapes) {
  // The WinZip AES derivations: salts of 8, 12 and 16 bytes, 34, 50 and 66 bytes out, 1000
  // iterations; passwords from empty to the 128-byte limit.
  const size_t passwordLengths[] = {0, 1, 7, 64, 65, 128};
  for (size_t p : passwordLengths) {
    for (int code = 1; code <= 3; ++code) {
      SCOPED_TRACE(testing::Message() << "password " << p << " code " << code);
      const auto password = testkit::randomBytes(p, static_cast<uint32_t>(p));
      const auto salt = testkit::randomBytes(4 * code + 4, static_cast<uint32_t>(code));
      // code 1, 2 and 3 give salts of 8, 12 and 16 bytes and outputs of 34, 50 and 66 bytes. For
      // code 2, 50 bytes take three 20-byte PBKDF2 blocks, the last cut to 10 bytes; for code 3,
      // four blocks with 6 bytes of the last.
      const size_t len = 16 * code + 18;
      std::vector<uint8_t> expected(len);
      // PKCS5_PBKDF2_HMAC takes the password as char data with int lengths and answers 1 on
      // success.
      ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()),
                                  static_cast<int>(password.size()), salt.data(),
                                  static_cast<int>(salt.size()), 1000, EVP_sha1(),
                                  static_cast<int>(len), expected.data()),
                1);
      EXPECT_EQ(ourPbkdf2(password, salt, 1000, len), toHex(expected));
    }
  }
}

// Each call breaks exactly one rule that the header states: zero iterations, zero output length,
// null output, null password with length 1, null salt with length 1.
TEST(Pbkdf2HmacSha1, RefusesMeaninglessArguments) {
  uint8_t out[20];
  const uint8_t p[] = {'p'};
  EXPECT_FALSE(pbkdf2HmacSha1(p, 1, p, 1, 0, out, sizeof out));
  EXPECT_FALSE(pbkdf2HmacSha1(p, 1, p, 1, 1, out, 0));
  EXPECT_FALSE(pbkdf2HmacSha1(p, 1, p, 1, 1, nullptr, 20));
  EXPECT_FALSE(pbkdf2HmacSha1(nullptr, 1, p, 1, 1, out, sizeof out));
  EXPECT_FALSE(pbkdf2HmacSha1(p, 1, nullptr, 1, 1, out, sizeof out));
}

}  // namespace
}  // namespace qx
