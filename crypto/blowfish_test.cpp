/*
 * Tests the BlowFish cipher three ways: against published single-block vectors, against Nettle
 * when QX_HAVE_NETTLE is defined, and against its own decryption. The reference vectors and Nettle
 * use a different byte order within each 4-byte half than the library does, so swapGroups is
 * applied to data going in and to output coming out before any comparison. The remaining tests
 * check several rules: how requested key lengths are clamped, the 16-byte padding of whole
 * buffers, which pass-phrase key bytes a 128-bit key uses, that piecewise output equals one-buffer
 * output, zero completion of a partial last block, and the descriptor and block-buffer entry
 * points.
 */
#include "crypto/blowfish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/crypto_test_support.h"
#include "tests/support/sample_bytes.h"

#ifdef QX_HAVE_NETTLE
#include <nettle/blowfish.h>
#endif

namespace qx {
namespace {

using testkit::bufferOf;
using testkit::bytes;
using testkit::fromHex;
using testkit::toHex;

// Reverses each 4-byte group: the published vectors read each half big-endian, the library
// little-endian.
std::vector<uint8_t> swapGroups(std::vector<uint8_t> v) {
  // Only whole groups are reversed. For a 10-byte vector, bytes 0-3 and 4-7 are reversed and the
  // last 2 stay as they are. Writing the bound as i + 4 <= size also means sizes below 4 never
  // wrap the unsigned index.
  for (size_t i = 0; i + 4 <= v.size(); i += 4) std::reverse(v.begin() + i, v.begin() + i + 4);
  return v;
}

// One ECB block through encryptBlocks with a raw key of key.size() bytes.
std::vector<uint8_t> encryptOneBlock(const std::vector<uint8_t>& key,
                                     const std::vector<uint8_t>& block) {
  BlowFish bf;
  bf.setKeyBytes(bufferOf(key));
  // The bit length is set separately from the key bytes, and it follows the vector's size, so an
  // 8-byte test key gives 64 bits. The key-length tests below depend on the two settings being
  // independent.
  bf.setKeyLength(static_cast<int32_t>(key.size() * 8));
  BlockBuffer in, out;
  // Capacity is 16 bytes, but only the first 8 are filled and given as the length. Only the first
  // 8 output bytes, the one block under test, are returned.
  EXPECT_TRUE(in.allocateBlocks(16));
  std::copy(block.begin(), block.end(), in.data);
  in.length = 8;
  EXPECT_TRUE(bf.encryptBlocks(in, &out));
  return std::vector<uint8_t>(out.data, out.data + 8);
}

// piTable holds the 18 P words followed by four S-boxes of 256 words each. So index 18 is the
// first S-box word and index 18 + 1023 is the last. Checking both ends catches a table that is
// shifted or truncated.
TEST(BlowFish, PiTableStartsAndEndsWithThePublishedWords) {
  const uint32_t* t = BlowFish::piTable();
  EXPECT_EQ(t[0], 0x243F6A88u);                 // P[0]
  EXPECT_EQ(t[17], 0x8979FB1Bu);                // P[17]
  EXPECT_EQ(t[18], 0xD1310BA6u);                // S0[0]
  EXPECT_EQ(t[18 + 4 * 256 - 1], 0x3AC372E6u);  // S3[255]
}

TEST(BlowFish, PublishedEcbVectorsThroughTheByteOrderRule) {
  // Eric Young's Blowfish ECB test vectors: key, plaintext, ciphertext.
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
      {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
      {"0131d9619dc1376e", "5cd54ca83def57da", "b1b8cc0b250f09a0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The plaintext is swapped into the library's order before encryption, and the ciphertext is
    // swapped back before its hex is compared with the vector.
    const auto cipher = encryptOneBlock(fromHex(c.key), swapGroups(fromHex(c.plain)));
    EXPECT_EQ(toHex(swapGroups(cipher)), c.cipher);
  }
}

#ifdef QX_HAVE_NETTLE
TEST(BlowFish, MatchesNettleForKeyLengthsAndBlocks) {
  // keyBits takes the values 40, 64, 88, ... 448 in steps of 24. That is 18 lengths, each a whole
  // number of bytes, and it includes both clamp limits.
  for (int keyBits = 40; keyBits <= 448; keyBits += 24) {
    SCOPED_TRACE(keyBits);
    // The seeds come from keyBits, so each length gets its own reproducible key and its own
    // 64-byte plaintext of eight blocks.
    const auto key = testkit::randomBytes(keyBits / 8, static_cast<uint32_t>(keyBits));
    const auto plain = testkit::randomBytes(64, static_cast<uint32_t>(keyBits + 1));
    blowfish_ctx ctx;
    ASSERT_EQ(blowfish_set_key(&ctx, key.size(), key.data()), 1);
    std::vector<uint8_t> expected(plain.size());
    const auto swapped = swapGroups(plain);
    // Nettle encrypts each of the eight swapped blocks on its own. encryptFirstPiece run on the
    // same 64 bytes must give this block-by-block result once swapped back.
    blowfish_encrypt(&ctx, swapped.size(), expected.data(), swapped.data());
    BlowFish bf;
    bf.setKeyBytes(bufferOf(key));
    ASSERT_EQ(bf.setKeyLength(keyBits), keyBits);
    auto cipher = bf.encryptFirstPiece(bufferOf(plain));
    EXPECT_EQ(toHex(swapGroups(bytes(*cipher))), toHex(expected));
  }
}
#endif

TEST(BlowFish, KeyLengthRule) {
  struct Case {
    int32_t request;
    int32_t chosen;
  };
  // Out-of-range requests are clamped to 40 or 448, and in-range requests are rounded down to a
  // multiple of 8: 47 gives 40 and 129 gives 128. A negative request gets the lower limit. One
  // instance is reused for every case, so each call must fully replace the previous length.
  const Case cases[] = {{30, 40}, {40, 40}, {47, 40}, {129, 128}, {448, 448}, {500, 448}, {-5, 40}};
  BlowFish bf;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(bf.setKeyLength(c.request), c.chosen);
    EXPECT_EQ(bf.keyLengthBits(), c.chosen);
  }
}

TEST(BlowFish, BufferRoundTripsPadToSixteen) {
  BlowFish bf;
  bf.setPassPhrase("blowfish pass phrase");
  for (uint32_t n : {1u, 7u, 8u, 15u, 16u, 17u, 1000u}) {
    SCOPED_TRACE(n);
    const auto plain = testkit::randomBytes(n, n);
    auto cipher = bf.encryptBuffer(bufferOf(plain));
    // Output is the input rounded up to a multiple of 16, and always grows by at least one byte.
    // Inputs of 1 and 15 give 16, 16 and 17 give 32, and 1000 gives 1008.
    EXPECT_EQ(cipher->getSize(), (n / 16 + 1) * 16);
    auto back = bf.decryptBuffer(*cipher);
    EXPECT_EQ(bytes(*back), plain);
  }
  // An empty buffer gives empty output in both directions, with no padding block added.
  EXPECT_EQ(bf.encryptBuffer(DataBuffer())->getSize(), 0u);
  EXPECT_EQ(bf.decryptBuffer(DataBuffer())->getSize(), 0u);
}

TEST(BlowFish, A128BitKeyIsTheMd5OfThePassPhrase) {
  // After setPassPhrase the key bytes are MD5(P) || MD5(base64(P)); a 128-bit key uses only the
  // first digest, so changing the bytes beyond 16 changes nothing.
  BlowFish a, b;
  a.setPassPhrase("secret");
  DataBuffer truncated;
  // Only the first 16 of a's key bytes are copied into b. Both instances keep their default
  // length, so equal ciphertext shows that this length reads no more than those 16 bytes.
  truncated.append(a.keyBytes().getData(), 16);
  b.setKeyBytes(truncated);
  const auto plain = bufferOf(testkit::randomBytes(40, 3));
  EXPECT_EQ(bytes(*a.encryptBuffer(plain)), bytes(*b.encryptBuffer(plain)));
  b.setKeyLength(136);  // now the 17th byte (zero here) counts
  EXPECT_NE(bytes(*a.encryptBuffer(plain)), bytes(*b.encryptBuffer(plain)));
}

TEST(BlowFish, PiecesEqualOneBufferAndDecryptBack) {
  BlowFish bf;
  bf.setPassPhrase("pieces");
  const auto plain = testkit::randomBytes(100, 9);
  // The 100 input bytes pad to 112 bytes of ciphertext. The piece calls below must reproduce that
  // output when the input is split into 32, 32 and 36 bytes.
  const auto whole = bytes(*bf.encryptBuffer(bufferOf(plain)));
  // A fresh instance keyed with the same pass phrase does the piecewise encryption, so the piece
  // sequence starts from newly keyed state rather than from bf after its buffer call.
  BlowFish enc;
  enc.setPassPhrase("pieces");
  std::vector<uint8_t> joined;
  auto add = [&](std::unique_ptr<DataBuffer> piece) {
    const auto v = bytes(*piece);
    joined.insert(joined.end(), v.begin(), v.end());
  };
  add(enc.encryptFirstPiece(bufferOf({plain.begin(), plain.begin() + 32})));
  add(enc.encryptNextPiece(bufferOf({plain.begin() + 32, plain.begin() + 64})));
  add(enc.encryptLastPiece(bufferOf({plain.begin() + 64, plain.end()})));
  EXPECT_EQ(toHex(joined), toHex(whole));

  BlowFish dec;
  dec.setPassPhrase("pieces");
  std::vector<uint8_t> back;
  auto take = [&](std::unique_ptr<DataBuffer> piece) {
    const auto v = bytes(*piece);
    back.insert(back.end(), v.begin(), v.end());
  };
  // The ciphertext is split differently for decryption, into 48, 48 and the last 16 bytes. The
  // decryption boundaries need not match the ones used to encrypt.
  take(dec.decryptFirstPiece(bufferOf({joined.begin(), joined.begin() + 48})));
  take(dec.decryptNextPiece(bufferOf({joined.begin() + 48, joined.begin() + 96})));
  take(dec.decryptLastPiece(bufferOf({joined.begin() + 96, joined.end()})));
  EXPECT_EQ(back, plain);
}

TEST(BlowFish, PartialLastBlockIsCompletedWithZeros) {
  BlowFish bf;
  const auto plain = testkit::randomBytes(16, 5);
  // bf never gets a key set, so this test runs with whatever key the constructor leaves.
  auto cipher = bytes(*bf.encryptFirstPiece(bufferOf(plain)));
  // The first 12 bytes of the ciphertext: the second block lacks its last 4 bytes, which count
  // as zero; the first block still decrypts, the output keeps the input's length.
  const std::vector<uint8_t> cut(cipher.begin(), cipher.begin() + 12);
  auto back = bytes(*bf.decryptFirstPiece(bufferOf(cut)));
  ASSERT_EQ(back.size(), 12u);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 8, plain.begin()));
  std::vector<uint8_t> completed = cut;
  completed.resize(16, 0);
  // The reference is the same 12 bytes padded with zeros to 16 and then decrypted; the 12 returned
  // bytes must equal its first 12.
  auto expected = bytes(*bf.decryptFirstPiece(bufferOf(completed)));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), expected.begin()));
}

TEST(BlowFish, FrameworkSlots) {
  BlowFish bf;
  EXPECT_TRUE(bf.setModeEcb());
  EXPECT_TRUE(bf.setModeCbc());
  EXPECT_TRUE(bf.setModeExtra1());
  EXPECT_TRUE(bf.setModeExtra2());
  // 200 is within range and a multiple of 8, so describe must report it unchanged and configure
  // must restore it on a fresh instance.
  bf.setKeyLength(200);
  CipherDescriptor d;
  // leadingWord is set beforehand so the check below can show that describe leaves it untouched.
  d.leadingWord = 77;
  bf.describe(&d);
  EXPECT_STREQ(d.providerName, "quorvex");
  EXPECT_EQ(d.algorithmId, CipherDescriptor::kAlgorithmBlowfish);
  EXPECT_EQ(d.keyLengthBits, 200);
  // describe writes a mode flag of 0 regardless of which mode setter ran last.
  EXPECT_EQ(d.modeFlag, 0);
  EXPECT_EQ(d.leadingWord, 77u);
  BlowFish other;
  other.configure(d);
  EXPECT_EQ(other.keyLengthBits(), 200);

  // Block buffers: the whole capacity is transformed, the length handed through; an output of
  // too small a capacity is refused rather than overrun.
  BlockBuffer in, out, small;
  ASSERT_TRUE(in.allocateBlocks(32));
  for (int i = 0; i < 32; ++i) in.data[i] = static_cast<uint8_t>(i);
  // The length is 20 but the capacity is 32. The round trip compares all 32 bytes, including the
  // 12 past the length, so the whole capacity must have been encrypted and decrypted.
  in.length = 20;
  ASSERT_TRUE(bf.encryptBlocks(in, &out));
  EXPECT_EQ(out.length, 20);
  EXPECT_EQ(out.capacity, 32);
  BlockBuffer back;
  ASSERT_TRUE(back.allocateBlocks(32));
  ASSERT_TRUE(bf.decryptBlocksInto(out, &back));
  EXPECT_TRUE(std::equal(back.data, back.data + 32, in.data));
  ASSERT_TRUE(small.allocateBlocks(16));
  EXPECT_FALSE(bf.encryptBlocksInto(in, &small));
  BlockBuffer empty;
  // An empty input succeeds and leaves out with no storage, replacing the 32-byte buffer it held
  // before.
  EXPECT_TRUE(bf.encryptBlocks(empty, &out));
  EXPECT_EQ(out.data, nullptr);
}

}  // namespace
}  // namespace qx
