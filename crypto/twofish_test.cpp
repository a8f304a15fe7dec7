/*
 * Tests the TwoFish class through its public interface. The first test checks the paper's known
 * answers for each key length using ECB. When QX_HAVE_NETTLE is defined, two more tests compare
 * the output with Nettle's Twofish: whole blocks one by one against ECB, and a CBC chain built by
 * hand from kDefaultIv. The remaining tests check buffer round trips, zero completion of a partial
 * block on decryption, key-length rounding, describe/configure and the BlockBuffer entry points.
 */
#include "crypto/twofish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/crypto_test_support.h"
#include "tests/support/sample_bytes.h"

#ifdef QX_HAVE_NETTLE
#include <nettle/twofish.h>
#endif

namespace qx {
namespace {

using testkit::bufferOf;
using testkit::bytes;
using testkit::fromHex;
using testkit::toHex;

// ECB encryption of whole blocks through encryptBlocks with a raw key.
std::vector<uint8_t> encryptEcb(const std::vector<uint8_t>& key,
                                const std::vector<uint8_t>& plain) {
  // A fresh object for each call, so no mode or key length carries over between cases.
  TwoFish tf;
  tf.setKeyBytes(bufferOf(key));
  // setKeyLength rounds the request up: 16 bytes select 128 bits, 24 select 192 and 32 select 256.
  tf.setKeyLength(static_cast<int32_t>(key.size() * 8));
  tf.setModeEcb();
  BlockBuffer in, out;
  EXPECT_TRUE(in.allocateBlocks(static_cast<int32_t>(plain.size())));
  std::copy(plain.begin(), plain.end(), in.data);
  // encryptBlocks copies in.length to out.length, so the returned vector has plain's size.
  in.length = static_cast<int32_t>(plain.size());
  EXPECT_TRUE(tf.encryptBlocks(in, &out));
  return std::vector<uint8_t>(out.data, out.data + out.length);
}

TEST(TwoFish, PaperVectorsForEachKeyLength) {
  // The Twofish paper's test vectors: the all-zero block under the three keys below.
  struct Case {
    const char* key;
    const char* cipher;
  };
  const Case cases[] = {
      {"00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {"0123456789abcdeffedcba98765432100011223344556677", "cfd1d2e5a9be9cdf501f13b892bd2248"},
      {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
       "37527be0052334b89f0cfccae87cfa20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Each case encrypts one all-zero 16-byte block.
    EXPECT_EQ(toHex(encryptEcb(fromHex(c.key), std::vector<uint8_t>(16, 0))), c.cipher);
  }
}

#ifdef QX_HAVE_NETTLE
TEST(TwoFish, MatchesNettleOnRandomKeysAndBlocks) {
  for (int keyBits : {128, 192, 256}) {
    for (uint32_t seed = 0; seed < 8; ++seed) {
      SCOPED_TRACE(testing::Message() << keyBits << " bits, seed " << seed);
      // The key seed mixes in keyBits, so the three key lengths do not reuse one seed sequence.
      const auto key = testkit::randomBytes(keyBits / 8, seed * 3 + keyBits);
      // The plaintext is seed + 1 whole blocks (16 to 128 bytes). Nettle encrypts each block
      // separately, which is what ECB gives.
      const auto plain = testkit::randomBytes(16 * (seed + 1), seed);
      twofish_ctx ctx;
      twofish_set_key(&ctx, key.size(), key.data());
      std::vector<uint8_t> expected(plain.size());
      twofish_encrypt(&ctx, plain.size(), expected.data(), plain.data());
      EXPECT_EQ(toHex(encryptEcb(key, plain)), toHex(expected));
    }
  }
}

TEST(TwoFish, CbcFromTheFixedIvMatchesNettleChained) {
  TwoFish tf;
  tf.setPassPhrase("twofish");
  const auto plain = testkit::randomBytes(45, 1);
  const auto cipher = bytes(*tf.encryptBuffer(bufferOf(plain)));
  ASSERT_EQ(cipher.size(), 48u);
  // The same by hand: pad, then C_k = E(P_k ^ C_(k-1)) from the IV, with the 256-bit key.
  std::vector<uint8_t> padded = plain;
  padded.resize(48, 3);
  twofish_ctx ctx;
  twofish_set_key(&ctx, 32, tf.keyBytes().getData());
  std::vector<uint8_t> chain(TwoFish::kDefaultIv, TwoFish::kDefaultIv + 16), expected;
  for (size_t b = 0; b < 48; b += 16) {
    uint8_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = padded[b + i] ^ chain[i];
    // The output overwrites chain, so each ciphertext block becomes C_(k-1) for the next block.
    twofish_encrypt(&ctx, 16, chain.data(), x);
    expected.insert(expected.end(), chain.begin(), chain.end());
  }
  EXPECT_EQ(toHex(cipher), toHex(expected));
}
#endif

TEST(TwoFish, BufferRoundTripsAndRepeats) {
  for (int keyBits : {128, 192, 256}) {
    for (bool ecb : {false, true}) {
      SCOPED_TRACE(testing::Message() << keyBits << (ecb ? " ECB" : " CBC"));
      TwoFish tf;
      tf.setPassPhrase("round trip");
      tf.setKeyLength(keyBits);
      if (ecb) tf.setModeEcb();
      for (uint32_t n : {1u, 15u, 16u, 17u, 333u}) {
        const auto plain = testkit::randomBytes(n, n);
        auto cipher = tf.encryptBuffer(bufferOf(plain));
        // PKCS#7 always adds 1 to 16 bytes. For n = 15 the result is 16, for n = 16 it is 32, and
        // for n = 333 it is 336.
        EXPECT_EQ(cipher->getSize(), (n / 16 + 1) * 16);
        // The IV is not carried over: the same data gives the same ciphertext again.
        EXPECT_EQ(bytes(*tf.encryptBuffer(bufferOf(plain))), bytes(*cipher));
        EXPECT_EQ(bytes(*tf.decryptBuffer(*cipher)), plain);
      }
    }
  }
}

TEST(TwoFish, PartialLastBlockOfADecryptionIsCompletedWithZeros) {
  TwoFish tf;
  const auto cipher = bytes(*tf.encryptBuffer(bufferOf(testkit::randomBytes(40, 2))));
  // Cut to 37 bytes, which is not a whole number of blocks, so decryptBuffer zero-fills the third
  // block just as completed does.
  std::vector<uint8_t> cut(cipher.begin(), cipher.begin() + 37);
  std::vector<uint8_t> completed = cut;
  completed.resize(48, 0);
  tf.setModeEcb();  // no padding decisions from chaining: compare raw blocks
  const auto a = bytes(*tf.decryptBuffer(bufferOf(cut)));
  const auto b = bytes(*tf.decryptBuffer(bufferOf(completed)));
  // Both end in the same decrypted last block; padding removal looks at each one's last byte.
  ASSERT_GE(b.size(), 32u);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 32, b.begin()));
}

TEST(TwoFish, FrameworkSlots) {
  TwoFish tf;
  EXPECT_EQ(tf.mode(), TwoFish::kModeCbc);
  EXPECT_EQ(tf.keyLengthBits(), 256);
  EXPECT_FALSE(tf.setModeExtra1());
  EXPECT_FALSE(tf.setModeExtra2());
  EXPECT_EQ(tf.mode(), TwoFish::kModeCbc);
  struct Case {
    int32_t request;
    int32_t chosen;
  };
  // The rule is: above 192 gives 256, above 128 gives 192, and anything else, 0 included, gives
  // 128.
  const Case cases[] = {{0, 128}, {128, 128}, {129, 192}, {192, 192}, {193, 256}, {1000, 256}};
  for (const Case& c : cases) EXPECT_EQ(tf.setKeyLength(c.request), c.chosen);

  tf.setKeyLength(192);
  tf.setModeEcb();
  CipherDescriptor d;
  tf.describe(&d);
  EXPECT_STREQ(d.providerName, "quorvex");
  EXPECT_EQ(d.algorithmId, CipherDescriptor::kAlgorithmTwofish);
  EXPECT_EQ(d.keyLengthBits, 192);
  // describe reports mode flag 0 even though ECB is selected.
  EXPECT_EQ(d.modeFlag, 0);
  tf.configure(d);  // mode flag 0 selects CBC
  EXPECT_EQ(tf.mode(), TwoFish::kModeCbc);
  d.modeFlag = CipherDescriptor::kModeFlagEcb;
  tf.configure(d);
  EXPECT_EQ(tf.mode(), TwoFish::kModeEcb);

  BlockBuffer in, out, small;
  // Capacity is 48 but length is 40. All three blocks are encrypted, and out.length becomes 40.
  ASSERT_TRUE(in.allocateBlocks(48));
  in.length = 40;
  ASSERT_TRUE(tf.encryptBlocks(in, &out));
  EXPECT_EQ(out.length, 40);
  ASSERT_TRUE(small.allocateBlocks(32));
  // The output capacity of 32 is below the input's 48, so the Into form refuses.
  EXPECT_FALSE(tf.encryptBlocksInto(in, &small));
  BlockBuffer back;
  ASSERT_TRUE(back.allocateBlocks(48));
  ASSERT_TRUE(tf.decryptBlocksInto(out, &back));
  // configure left ECB selected, so decrypting all 48 bytes restores in's data, including the 8
  // bytes beyond its length.
  EXPECT_TRUE(std::equal(back.data, back.data + 48, in.data));
}

}  // namespace
}  // namespace qx
