/*
 * Checks the MD5 engine and its DigestMD5 wrappers against the RFC 1321 and RFC 2202 vectors, and
 * against OpenSSL's EVP MD5 on random data. The cases cover: every buffered offset at padding
 * time; whole blocks taken straight from the input; random piece splits; the carry of the 64-bit
 * count; null and empty arguments; wiping after the final step; and digests of the bytes stored in
 * StringBuffer and DataBuffer. Random data comes from std::mt19937 with fixed seeds, so every run
 * feeds the same bytes.
 */
#include "crypto/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/data_buffer.h"
#include "text/string_buffer.h"

namespace qx {
namespace {

using Digest = std::vector<uint8_t>;

// The returned pointer is valid only while s lives, so each call uses it within the same full
// expression.
const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Only the low byte of each generator output is kept. The fixed seed makes the data identical in
// every run.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// This is the reference digest. hex prints as many bytes as EVP reports, which is 16 for MD5.
std::string opensslMd5(const uint8_t* p, size_t n) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int outLen = 0;
  EXPECT_EQ(EVP_Digest(p, n, out, &outLen, EVP_md5(), nullptr), 1);
  return hex(out, outLen);
}

// Runs the raw engine with a single update call, so it is checked separately from the DigestMD5
// wrapper.
std::string engineMd5(const uint8_t* p, uint32_t n) {
  HmacMD5 engine;
  Md5Context ctx;
  uint8_t out[kMd5DigestSize];
  engine.md5Init(&ctx);
  engine.md5Update(&ctx, p, n);
  engine.md5Final(&ctx, out);
  return hex(out, sizeof out);
}

std::string stringDigest(const StringBuffer& sb) {
  uint8_t out[kMd5DigestSize];
  DigestMD5().digestString(sb, out);
  return hex(out, sizeof out);
}

std::string bytesDigest(const DataBuffer& db) {
  uint8_t out[kMd5DigestSize];
  DigestMD5().digestBytes(db, out);
  return hex(out, sizeof out);
}

// This is the digest of the zero-length message. Every empty or storage-less input below must give
// it.
const char kEmptyDigest[] = "d41d8cd98f00b204e9800998ecf8427e";

TEST(Md5Test, Rfc1321TestSuite) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case cases[] = {
      {"", kEmptyDigest},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The 62-byte text is under 64 bytes but over 56, so its padding runs into a second block. The
    // 80-byte text compresses one full block before padding.
    EXPECT_EQ(stringDigest(StringBuffer(c.text)), c.digest);
    EXPECT_EQ(engineMd5(reinterpret_cast<const uint8_t*>(c.text),
                        static_cast<uint32_t>(std::strlen(c.text))),
              c.digest);
  }
}

TEST(Md5Test, MatchesOpensslAcrossPaddingAndBlockBoundaries) {
  // Every length up to 300 covers padding in one block (k < 56) and in two (56 <= k < 64) at
  // every buffered offset; the lengths around multiples of 64 cover whole blocks taken straight
  // from the input.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t k : {16, 1024, 4096}) {
    // For k = 16 this adds the lengths 1015 to 1033 around 1024. Each 64 * k is a whole number of
    // blocks.
    for (int d = -9; d <= 9; ++d) lengths.push_back(64 * k + d);
  }
  // The longest length, 307205, plus the starting offset of 1 still fits within the 307208 bytes
  // of data.
  lengths.push_back(300 * 1024 + 5);
  const std::vector<uint8_t> data = randomBytes(300 * 1024 + 8, 11);
  for (size_t n : lengths) {
    // An odd offset makes the block loads unaligned.
    const uint8_t* p = data.data() + 1;
    SCOPED_TRACE(n);
    EXPECT_EQ(engineMd5(p, static_cast<uint32_t>(n)), opensslMd5(p, n));
  }
}

TEST(Md5Test, PiecesOfAnySizeEqualOneShot) {
  const std::vector<uint8_t> data = randomBytes(100 * 1024, 12);
  const std::string expected = opensslMd5(data.data(), data.size());
  std::mt19937 gen(13);
  HmacMD5 engine;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Md5Context ctx;
    engine.md5Init(&ctx);
    // With pieces of up to 130 bytes, most land inside or across a single buffered block. With
    // pieces of up to 5000 bytes, many whole blocks are compressed straight from the input.
    const size_t maxPiece = round < 10 ? 130 : 5000;
    size_t pos = 0;
    while (pos < data.size()) {
      // Zero-length pieces are drawn too and must change nothing.
      const size_t piece = std::min(data.size() - pos, static_cast<size_t>(gen() % (maxPiece + 1)));
      engine.md5Update(&ctx, data.data() + pos, static_cast<uint32_t>(piece));
      pos += piece;
    }
    uint8_t out[kMd5DigestSize];
    engine.md5Final(&ctx, out);
    EXPECT_EQ(hex(out, sizeof out), expected);
  }
}

TEST(Md5Test, BitCountCarriesIntoHighWord) {
  // 2^32 bits is 512 MiB; start the count just below the wrap instead of feeding that much.
  HmacMD5 engine;
  Md5Context ctx;
  engine.md5Init(&ctx);
  // 0xFFFFFE00 bits is 0x1FFFFFC0 bytes, a multiple of 64. Adding 64 bytes (512 bits) then makes
  // exactly 2^32 bits.
  ctx.bitCount[0] = 0xFFFFFE00u;  // a whole number of blocks, so the buffer is empty
  const std::vector<uint8_t> data = randomBytes(100, 14);
  engine.md5Update(&ctx, data.data(), 64);
  EXPECT_EQ(ctx.bitCount[0], 0u);
  EXPECT_EQ(ctx.bitCount[1], 1u);
  // With the carry already done, 36 more bytes only increase the low word.
  engine.md5Update(&ctx, data.data(), 36);
  EXPECT_EQ(ctx.bitCount[0], 36u * 8);
  EXPECT_EQ(ctx.bitCount[1], 1u);
}

TEST(Md5Test, NullAndEmptyArgumentsChangeNothing) {
  HmacMD5 engine;
  EXPECT_EQ(engine.md5Init(nullptr), nullptr);
  engine.md5Update(nullptr, bytesOf("abc"), 3);
  uint8_t out[kMd5DigestSize] = {};
  engine.md5Final(nullptr, out);
  // A null context writes nothing, so out still holds only zeros.
  EXPECT_EQ(hex(out, sizeof out), std::string(32, '0'));

  Md5Context ctx;
  EXPECT_EQ(engine.md5Init(&ctx), &ctx);
  engine.md5Update(&ctx, bytesOf("ab"), 2);
  // The snapshot taken after feeding "ab" is used to check that the next four calls change no byte
  // of the context.
  const Md5Context before = ctx;
  engine.md5Update(&ctx, nullptr, 100);
  engine.md5Update(&ctx, bytesOf("xyz"), 0);
  engine.md5Final(&ctx, nullptr);  // no output: the context stays usable
  EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
  engine.md5Update(&ctx, bytesOf("c"), 1);
  engine.md5Final(&ctx, out);
  // Feeding "c" after the ignored calls completes "abc". Getting its RFC 1321 digest shows the
  // context came through intact.
  EXPECT_EQ(hex(out, sizeof out), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5Test, FinalLeavesOnlyZeroBytes) {
  HmacMD5 engine;
  Md5Context ctx;
  engine.md5Init(&ctx);
  engine.md5Update(&ctx, bytesOf("secret password"), 15);
  uint8_t out[kMd5DigestSize];
  engine.md5Final(&ctx, out);
  const Md5Context zero{};
  // After md5Final every byte must be zero, including the state, the count and the buffered text.
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(Md5Test, DigestStringTakesTheStoredBytes) {
  // All length bytes count, embedded NULs included; the terminator does not; bytes above 0x7F
  // are digested as stored, so one password typed in two code pages gives two keys.
  const std::string latin1("p\xE4ss", 4), utf8("p\xC3\xA4ss", 5), withNul("a\0b", 3);
  for (const std::string& s : {latin1, utf8, withNul}) {
    SCOPED_TRACE(hex(bytesOf(s), s.size()));
    StringBuffer sb;
    sb.appendN(s.data(), static_cast<int>(s.size()));
    EXPECT_EQ(stringDigest(sb), opensslMd5(bytesOf(s), s.size()));
  }
  EXPECT_NE(opensslMd5(bytesOf(latin1), latin1.size()), opensslMd5(bytesOf(utf8), utf8.size()));
  EXPECT_EQ(stringDigest(StringBuffer()), kEmptyDigest);
  EXPECT_EQ(stringDigest(StringBuffer(nullptr)), kEmptyDigest);
}

TEST(Md5Test, DigestBytesTakesTheCurrentSize) {
  EXPECT_EQ(bytesDigest(DataBuffer()), kEmptyDigest);     // no storage at all
  EXPECT_EQ(bytesDigest(DataBuffer(64)), kEmptyDigest);   // storage, size 0

  std::vector<uint8_t> bytes = randomBytes(200, 15);
  DataBuffer owned;
  owned.append(bytes.data(), 200);
  // After shortening from 200 to 193 bytes, the digest must follow getSize and not the allocated
  // storage.
  owned.shorten(7);
  EXPECT_EQ(bytesDigest(owned), opensslMd5(bytes.data(), 193));

  DataBuffer borrowed;
  // A borrowed 56-byte buffer is digested in place. 56 bytes is exactly the pad target, so the
  // padding runs into a second block.
  borrowed.borrowData(bytes.data(), 56);
  EXPECT_EQ(bytesDigest(borrowed), opensslMd5(bytes.data(), 56));
}

TEST(Md5Test, HmacRfc2202Vectors) {
  struct Case {
    std::string key;
    std::string data;
    const char* mac;
  };
  // 80 bytes is more than one 64-byte block, so these keys are hashed before use.
  const std::string key80(80, '\xAA');
  const Case cases[] = {
      {std::string(16, '\x0B'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xAA'), std::string(50, '\xDD'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13"
                   "\x14\x15\x16\x17\x18\x19",
                   25),
       std::string(50, '\xCD'), "697eaf0aca3a3aea3a75164746ffaa79"},
      {std::string(16, '\x0C'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {key80, "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {key80, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  HmacMD5 engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    uint8_t out[kMd5DigestSize];
    ASSERT_TRUE(engine.hmac(bytesOf(c.key), static_cast<uint32_t>(c.key.size()), bytesOf(c.data),
                            static_cast<uint32_t>(c.data.size()), out));
    EXPECT_EQ(hex(out, sizeof out), c.mac);
  }

  uint8_t out[kMd5DigestSize];
  // Each null pointer paired with a non-zero length is rejected, and so is a null digest.
  EXPECT_FALSE(engine.hmac(bytesOf("k"), 1, bytesOf("d"), 1, nullptr));
  EXPECT_FALSE(engine.hmac(nullptr, 4, bytesOf("d"), 1, out));
  EXPECT_FALSE(engine.hmac(bytesOf("k"), 1, nullptr, 1, out));
  // An empty key and empty message are valid input.
  EXPECT_TRUE(engine.hmac(nullptr, 0, nullptr, 0, out));
  EXPECT_EQ(hex(out, sizeof out), "74e6f7298a9c2d168935f58c001bad88");
}

}  // namespace
}  // namespace qx
