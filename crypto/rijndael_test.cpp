#include "crypto/rijndael.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/aes_engine.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const DataBuffer& b) {
  return b.getSize() == 0 ? Bytes{} : Bytes(b.getData(), b.getData() + b.getSize());
}

DataBuffer bufferOf(const Bytes& v) {
  DataBuffer b;
  b.append(v.data(), static_cast<uint32_t>(v.size()));
  return b;
}

Bytes fromHex(const char* hex) {
  Bytes out;
  for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}

Bytes randomBytes(std::mt19937& rng, size_t n) {
  Bytes v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// ---- libcrypto as the oracle ---------------------------------------------------------------

const EVP_CIPHER* evpCipher(int keyBits, bool cbc) {
  switch (keyBits) {
    case 128:
      return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 192:
      return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    default:
      return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
  }
}

// One whole EVP run. Without padding the input must be whole blocks.
Bytes evpRun(bool encrypt, int keyBits, bool cbc, const Bytes& key, const Bytes& iv,
             const Bytes& in, bool padding) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, evpCipher(keyBits, cbc), nullptr, key.data(),
                              cbc ? iv.data() : nullptr, encrypt ? 1 : 0),
            1);
  EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
  Bytes out(in.size() + 32);
  int n1 = 0, n2 = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n1, &n2), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// A cipher set up with raw key bytes, a key length and a mode.
void setUp(Rijndael2& aes, const Bytes& key, int keyBits, bool cbc) {
  aes.setKeyBytes(bufferOf(key));
  EXPECT_EQ(aes.setKeyLength(keyBits), keyBits);
  if (cbc) {
    aes.setModeCbc();
  } else {
    aes.setModeEcb();
  }
}

const Bytes kZeroIv(16, 0);

// Selects the table engine for its lifetime (or leaves the automatic choice), so the fallback is
// exercised on machines whose CPU has AES instructions.
class EngineChoice {
 public:
  explicit EngineChoice(bool forceTable) { aesForceTableEngine(forceTable); }
  ~EngineChoice() { aesForceTableEngine(false); }
};

// ---- Known answers ---------------------------------------------------------------------------

TEST(Rijndael, Fips197AppendixCVectors) {
  struct Case {
    const char* name;
    int keyBits;
    const char* key;
    const char* cipher;
  };
  // FIPS-197 appendix C.1 to C.3; plaintext 00112233445566778899aabbccddeeff in all three.
  const Case cases[] = {
      {"C.1 AES-128", 128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"C.2 AES-192", 192, "000102030405060708090a0b0c0d0e0f1011121314151617",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"C.3 AES-256", 256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rijndael2 aes;
    setUp(aes, fromHex(c.key), c.keyBits, false);
    // The piece operations add and remove no padding: one block in, one block out.
    auto cipher = aes.encryptFirstPiece(bufferOf(plain));
    EXPECT_EQ(bytesOf(*cipher), fromHex(c.cipher));
    uint8_t chain[16] = {};
    auto back = aes.decryptFirstPiece(*cipher, chain);
    EXPECT_EQ(bytesOf(*back), plain);
  }
}

// ---- Whole buffers against libcrypto ----------------------------------------------------------

TEST(Rijndael, WholeBuffersMatchLibcryptoOnRandomKeysAndLengths) {
  std::mt19937 rng(20240611);
  const size_t lengths[] = {1,    15,   16,   17,   31,    32,    33,    255,   256,
                            1000, 4095, 4096, 4097, 65535, 65536, 99999, 100000};
  for (bool forceTable : {false, true}) {
    EngineChoice choice(forceTable);
    for (int keyBits : {128, 192, 256}) {
      for (bool cbc : {false, true}) {
        for (size_t n : lengths) {
          SCOPED_TRACE(testing::Message() << aesActiveEngine().name << " AES-" << keyBits
                                          << (cbc ? " CBC" : " ECB") << " " << n << " bytes");
          const Bytes key = randomBytes(rng, static_cast<size_t>(keyBits / 8));
          const Bytes plain = randomBytes(rng, n);
          Rijndael2 aes;
          setUp(aes, key, keyBits, cbc);

          // The stored IV is zero: encryption is libcrypto's with PKCS#7 padding.
          auto cipher = aes.encryptBuffer(bufferOf(plain));
          ASSERT_EQ(bytesOf(*cipher), evpRun(true, keyBits, cbc, key, kZeroIv, plain, true));
          auto back = aes.decryptBuffer(*cipher);
          EXPECT_EQ(bytesOf(*back), plain);

          DataBuffer into;
          EXPECT_TRUE(aes.decryptInto(*cipher, &into));
          EXPECT_EQ(bytesOf(into), plain);
        }
      }
    }
  }
}

TEST(Rijndael, DecryptionOfArbitraryBlocksRemovesOnlyWhatTheLastByteSays) {
  // Random ciphertexts decrypt to random "padding": the result is libcrypto's raw decryption
  // shortened by the last byte p when 1 <= p <= 16, else left whole; never an error.
  std::mt19937 rng(7);
  const Bytes key = randomBytes(rng, 32);
  int removedSome = 0, removedNone = 0;
  for (int i = 0; i < 300; ++i) {
    const Bytes cipher = randomBytes(rng, 16 * (1 + rng() % 4));
    Bytes expected = evpRun(false, 256, true, key, kZeroIv, cipher, false);
    const uint8_t p = expected.back();
    if (p >= 1 && p <= 16) {
      expected.erase(expected.end() - p, expected.end());
      ++removedSome;
    } else {
      ++removedNone;
    }
    Rijndael2 aes;
    setUp(aes, key, 256, true);
    ASSERT_EQ(bytesOf(*aes.decryptBuffer(bufferOf(cipher))), expected) << i;
  }
  EXPECT_GT(removedSome, 0);  // both branches were reached
  EXPECT_GT(removedNone, 0);
}

TEST(Rijndael, PaddingEdgeCases) {
  const Bytes key(32, 0x42);
  struct Case {
    const char* name;
    size_t plainBytes;
    size_t cipherBytes;
  };
  const Case cases[] = {
      {"empty input gives an empty result, no padding block", 0, 0},
      {"one byte short of a block pads to one block", 15, 16},
      {"a whole block gains a whole padding block", 16, 32},
      {"one past a block pads to two", 17, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rijndael2 aes;
    setUp(aes, key, 256, true);
    const Bytes plain(c.plainBytes, 0xab);
    auto cipher = aes.encryptBuffer(bufferOf(plain));
    ASSERT_NE(cipher, nullptr);
    EXPECT_EQ(cipher->getSize(), c.cipherBytes);
    EXPECT_EQ(bytesOf(*aes.decryptBuffer(*cipher)), plain);
  }

  // A block that decrypts to sixteen bytes of value 16 is all padding.
  Rijndael2 aes;
  setUp(aes, key, 256, true);
  const Bytes allPad = evpRun(true, 256, true, key, kZeroIv, Bytes(16, 16), false);
  EXPECT_EQ(aes.decryptBuffer(bufferOf(allPad))->getSize(), 0u);
  // A last byte of 0 or 17 removes nothing; 4 removes four bytes without checking them.
  for (uint8_t last : {0, 17, 4}) {
    SCOPED_TRACE(static_cast<int>(last));
    Bytes plain(32, 0x99);
    plain.back() = last;
    const Bytes cipher = evpRun(true, 256, true, key, kZeroIv, plain, false);
    const size_t expected = (last == 4) ? 28 : 32;
    EXPECT_EQ(aes.decryptBuffer(bufferOf(cipher))->getSize(), expected);
  }
}

TEST(Rijndael, EncryptionLeavesTheCallersBufferAlone) {
  // The padding goes into the output, not the input: a borrowed input stays borrowed and
  // unchanged (appending to it would have copied it into storage of the buffer's own).
  Bytes storage(20, 0x31);
  DataBuffer borrowed;
  borrowed.borrowData(storage.data(), static_cast<uint32_t>(storage.size()));
  Rijndael2 aes;
  auto cipher = aes.encryptBuffer(borrowed);
  EXPECT_EQ(cipher->getSize(), 32u);
  EXPECT_TRUE(borrowed.isBorrowed());
  EXPECT_EQ(borrowed.getData(), storage.data());
  EXPECT_EQ(borrowed.getSize(), 20u);
  EXPECT_EQ(storage, Bytes(20, 0x31));
}

// ---- Key handling -----------------------------------------------------------------------------

TEST(Rijndael, KeyLengthChoosesTheNearestSupportedSize) {
  struct Case {
    int32_t requested;
    int32_t bits;
    int32_t code;
  };
  const Case cases[] = {{-1, 128, 0},  {0, 128, 0},   {100, 128, 0}, {128, 128, 0}, {129, 192, 1},
                        {192, 192, 1}, {193, 256, 2}, {256, 256, 2}, {1000, 256, 2}};
  Rijndael2 aes;
  EXPECT_EQ(aes.keySizeCode(), Rijndael2::kKeySize256);  // initial
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(aes.setKeyLength(c.requested), c.bits);
    EXPECT_EQ(aes.keySizeCode(), c.code);
  }
}

TEST(Rijndael, KeyBytesAreZeroExtendedOrCut) {
  std::mt19937 rng(3);
  const Bytes plain = randomBytes(rng, 48);
  struct Case {
    const char* name;
    size_t keyBytes;
    int keyBits;
  };
  const Case cases[] = {
      {"no key bytes: all-zero key", 0, 128},
      {"10 bytes for a 128-bit key", 10, 128},
      {"20 bytes for a 192-bit key", 20, 192},
      {"40 bytes for a 256-bit key: the last 8 are ignored", 40, 256},
      {"32 bytes for a 128-bit key: the first 16 count", 32, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes given = randomBytes(rng, c.keyBytes);
    Bytes effective = given;
    effective.resize(static_cast<size_t>(c.keyBits / 8), 0);
    Rijndael2 aes;
    setUp(aes, given, c.keyBits, true);
    EXPECT_EQ(bytesOf(*aes.encryptBuffer(bufferOf(plain))),
              evpRun(true, c.keyBits, true, effective, kZeroIv, plain, true));
  }
}

TEST(Rijndael, PassPhraseKeyIsTheDerivedKeyBytes) {
  // With the default phrase and a 256-bit key, the AES key is all 32 derived bytes.
  Rijndael2 aes;
  const Bytes key = bytesOf(aes.keyBytes());
  ASSERT_EQ(key.size(), 32u);
  const Bytes plain(5, 'k');
  EXPECT_EQ(bytesOf(*aes.encryptBuffer(bufferOf(plain))),
            evpRun(true, 256, true, key, kZeroIv, plain, true));
}

TEST(Rijndael, ScheduleIsBuiltPerOperationFromTheCurrentSettings) {
  // Key, key length and mode changed between operations all take effect at the next one.
  std::mt19937 rng(11);
  const Bytes key1 = randomBytes(rng, 32), key2 = randomBytes(rng, 32);
  const Bytes plain = randomBytes(rng, 40);
  Rijndael2 aes;
  setUp(aes, key1, 256, true);
  EXPECT_EQ(bytesOf(*aes.encryptBuffer(bufferOf(plain))),
            evpRun(true, 256, true, key1, kZeroIv, plain, true));
  aes.setKeyBytes(bufferOf(key2));
  aes.setKeyLength(128);
  aes.setModeEcb();
  const Bytes key2Short(key2.begin(), key2.begin() + 16);
  EXPECT_EQ(bytesOf(*aes.encryptBuffer(bufferOf(plain))),
            evpRun(true, 128, false, key2Short, kZeroIv, plain, true));
  EXPECT_EQ(aes.keyNotReady(), 0);
  EXPECT_EQ(aes.direction(), Rijndael2::kEncrypt);

  // A kept schedule must follow a new key of the same length, direction and engine, and a
  // change of engine between operations.
  const Bytes cipher = evpRun(true, 256, true, key1, kZeroIv, plain, true);
  setUp(aes, key1, 256, true);
  DataBuffer out;
  EXPECT_TRUE(aes.decryptInto(bufferOf(cipher), &out));
  EXPECT_EQ(bytesOf(out), plain);
  aes.setKeyBytes(bufferOf(key2));
  EXPECT_TRUE(aes.decryptInto(bufferOf(cipher), &out));
  EXPECT_NE(bytesOf(out), plain);
  aes.setKeyBytes(bufferOf(key1));
  EngineChoice table(true);
  EXPECT_TRUE(aes.decryptInto(bufferOf(cipher), &out));
  EXPECT_EQ(bytesOf(out), plain);
}

// ---- decryptInto --------------------------------------------------------------------------------

TEST(Rijndael, DecryptIntoCallsStandAlone) {
  std::mt19937 rng(5);
  const Bytes key = randomBytes(rng, 32);
  const Bytes plain = randomBytes(rng, 100);
  const Bytes cipher = evpRun(true, 256, true, key, kZeroIv, plain, true);
  Rijndael2 aes;
  setUp(aes, key, 256, true);
  DataBuffer a, b;
  EXPECT_TRUE(aes.decryptInto(bufferOf(cipher), &a));
  EXPECT_TRUE(aes.decryptInto(bufferOf(cipher), &b));  // nothing chains from the first call
  EXPECT_EQ(bytesOf(a), plain);
  EXPECT_EQ(bytesOf(b), plain);
  EXPECT_EQ(Bytes(aes.iv(), aes.iv() + 16), kZeroIv);

  // The ciphertext may be the output buffer itself.
  DataBuffer inPlace = bufferOf(cipher);
  EXPECT_TRUE(aes.decryptInto(inPlace, &inPlace));
  EXPECT_EQ(bytesOf(inPlace), plain);
}

TEST(Rijndael, DecryptIntoReportsInputThatIsNotWholeBlocks) {
  std::mt19937 rng(9);
  const Bytes key = randomBytes(rng, 32);
  const Bytes plain = randomBytes(rng, 16);
  const Bytes oneBlock = evpRun(true, 256, true, key, kZeroIv, plain, false);
  Rijndael2 aes;
  setUp(aes, key, 256, true);

  // Empty input: false, the output is not touched.
  DataBuffer out = bufferOf(Bytes{1, 2, 3});
  EXPECT_FALSE(aes.decryptInto(DataBuffer(), &out));
  EXPECT_EQ(bytesOf(out), (Bytes{1, 2, 3}));

  // 17 bytes: the whole block is decrypted, the stray byte comes out as 0 (never as leftover
  // memory), and with a last byte of 0 no padding is removed.
  Bytes seventeen = oneBlock;
  seventeen.push_back(0xee);
  EXPECT_FALSE(aes.decryptInto(bufferOf(seventeen), &out));
  Bytes expected = plain;
  expected.push_back(0);
  EXPECT_EQ(bytesOf(out), expected);
  // decryptBuffer does the same.
  EXPECT_EQ(bytesOf(*aes.decryptBuffer(bufferOf(seventeen))), expected);

  // Fewer than 16 bytes: no block, false; decryptBuffer answers an empty buffer.
  EXPECT_FALSE(aes.decryptInto(bufferOf(Bytes(5, 1)), &out));
  EXPECT_EQ(bytesOf(out), Bytes(5, 0));
  EXPECT_EQ(aes.decryptBuffer(bufferOf(Bytes(5, 1)))->getSize(), 0u);
  EXPECT_EQ(aes.encryptFirstPiece(bufferOf(Bytes(5, 1)))->getSize(), 0u);
}

// ---- Pieces -----------------------------------------------------------------------------------

// Encrypts `plain` cut at `cuts` (piece lengths; the rest is the last piece) the way a file is
// encrypted: the IV buffer of each piece is the last 16 bytes of the previous piece's output.
Bytes encryptInPieces(Rijndael2& aes, const Bytes& plain, const std::vector<size_t>& cuts) {
  Bytes out;
  DataBuffer ivBuffer;
  size_t pos = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t len = i < cuts.size() ? cuts[i] : plain.size() - pos;
    const DataBuffer piece = bufferOf(Bytes(plain.begin() + pos, plain.begin() + pos + len));
    std::unique_ptr<DataBuffer> c;
    if (i == 0) {
      c = aes.encryptFirstPiece(piece);
    } else if (i < cuts.size()) {
      c = aes.encryptNextPiece(piece, ivBuffer);
    } else {
      c = aes.encryptLastPiece(piece, ivBuffer);
    }
    const Bytes got = bytesOf(*c);
    out.insert(out.end(), got.begin(), got.end());
    ivBuffer.clear();
    if (got.size() >= 16) ivBuffer.append(got.data() + got.size() - 16, 16);
    pos += len;
  }
  return out;
}

Bytes decryptInPieces(Rijndael2& aes, const Bytes& cipher, const std::vector<size_t>& cuts) {
  Bytes out;
  uint8_t chain[16] = {};
  size_t pos = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t len = i < cuts.size() ? cuts[i] : cipher.size() - pos;
    const DataBuffer piece = bufferOf(Bytes(cipher.begin() + pos, cipher.begin() + pos + len));
    std::unique_ptr<DataBuffer> p;
    if (i == 0) {
      p = aes.decryptFirstPiece(piece, chain);
    } else if (i < cuts.size()) {
      p = aes.decryptNextPiece(piece, chain);
    } else {
      p = aes.decryptLastPiece(piece, chain);
    }
    const Bytes got = bytesOf(*p);
    out.insert(out.end(), got.begin(), got.end());
    pos += len;
  }
  return out;
}

TEST(Rijndael, PiecesChainedAcrossCallsEqualOneWholeCall) {
  struct Case {
    const char* name;
    bool cbc;
    size_t total;
    std::vector<size_t> cuts;  // lengths of every piece but the last
  };
  const Case cases[] = {
      {"two pieces", true, 100, {64}},
      {"many pieces, short last", true, 1000, {160, 16, 480, 336}},
      {"last piece a whole block", true, 96, {48, 32}},
      {"empty last piece still carries the padding block", true, 64, {32, 32}},
      {"ECB", false, 333, {32, 256}},
  };
  std::mt19937 rng(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes key = randomBytes(rng, 32);
    const Bytes plain = randomBytes(rng, c.total);
    Rijndael2 whole;
    setUp(whole, key, 256, c.cbc);
    const Bytes expected = bytesOf(*whole.encryptBuffer(bufferOf(plain)));

    Rijndael2 enc;
    setUp(enc, key, 256, c.cbc);
    EXPECT_EQ(encryptInPieces(enc, plain, c.cuts), expected);

    // Decrypt with different cuts: whole blocks, the padding in the last piece.
    std::vector<size_t> decCuts;
    for (size_t done = 0; expected.size() - done > 48; done += 32) decCuts.push_back(32);
    Rijndael2 dec;
    setUp(dec, key, 256, c.cbc);
    EXPECT_EQ(decryptInPieces(dec, expected, decCuts), plain);
  }
}

TEST(Rijndael, ContinuationPiecesNeedAScheduleOfTheirDirection) {
  const DataBuffer block = bufferOf(Bytes(32, 7));
  const DataBuffer iv = bufferOf(Bytes(16, 0));
  uint8_t chain[16] = {};
  {
    SCOPED_TRACE("new object: no schedule");
    Rijndael2 aes;
    EXPECT_EQ(aes.keyNotReady(), 1);
    EXPECT_EQ(aes.encryptNextPiece(block, iv)->getSize(), 0u);
    EXPECT_EQ(aes.encryptLastPiece(block, iv)->getSize(), 0u);
    EXPECT_EQ(aes.decryptNextPiece(block, chain)->getSize(), 0u);
    EXPECT_EQ(aes.decryptLastPiece(block, chain)->getSize(), 0u);
  }
  {
    SCOPED_TRACE("schedule for decryption");
    Rijndael2 aes;
    aes.decryptFirstPiece(block, chain);
    EXPECT_EQ(aes.encryptNextPiece(block, iv)->getSize(), 0u);
    EXPECT_EQ(aes.decryptNextPiece(block, chain)->getSize(), 32u);
  }
  {
    SCOPED_TRACE("schedule for encryption");
    Rijndael2 aes;
    aes.encryptFirstPiece(block);
    EXPECT_EQ(aes.decryptLastPiece(block, chain)->getSize(), 0u);
    EXPECT_EQ(aes.encryptNextPiece(block, iv)->getSize(), 32u);
  }
}

TEST(Rijndael, PiecesDoNotChangeTheStoredIv) {
  // A short IV buffer counts as zero-extended, and a piece's IV never becomes the object's: a
  // whole-buffer operation afterwards still starts from the zero IV.
  std::mt19937 rng(13);
  const Bytes key = randomBytes(rng, 32);
  const Bytes plain = randomBytes(rng, 64);
  Rijndael2 aes;
  setUp(aes, key, 256, true);
  aes.encryptFirstPiece(bufferOf(plain));
  const DataBuffer shortIv = bufferOf(Bytes{9, 8, 7});
  Bytes ivExtended = {9, 8, 7};
  ivExtended.resize(16, 0);
  EXPECT_EQ(bytesOf(*aes.encryptNextPiece(bufferOf(plain), shortIv)),
            evpRun(true, 256, true, key, ivExtended, plain, false));
  EXPECT_EQ(shortIv.getSize(), 3u);
  aes.encryptLastPiece(bufferOf(plain), bufferOf(randomBytes(rng, 16)));
  EXPECT_EQ(Bytes(aes.iv(), aes.iv() + 16), kZeroIv);
  EXPECT_EQ(bytesOf(*aes.encryptBuffer(bufferOf(plain))),
            evpRun(true, 256, true, key, kZeroIv, plain, true));
}

// ---- Block buffers ----------------------------------------------------------------------------

TEST(Rijndael, BlockBuffersTransformTheWholeCapacityAndKeepTheLength) {
  std::mt19937 rng(17);
  const Bytes key = randomBytes(rng, 32);
  for (bool cbc : {false, true}) {
    SCOPED_TRACE(cbc ? "CBC" : "ECB");
    Rijndael2 aes;
    setUp(aes, key, 256, cbc);
    BlockBuffer in;
    ASSERT_TRUE(in.allocateBlocks(45));  // 48 bytes of storage
    in.length = 45;
    const Bytes plain = randomBytes(rng, 48);
    std::memcpy(in.data, plain.data(), 48);

    BlockBuffer cipher;
    ASSERT_TRUE(aes.encryptBlocks(in, &cipher));
    EXPECT_EQ(cipher.capacity, 48);
    EXPECT_EQ(cipher.length, 45);
    EXPECT_EQ(Bytes(cipher.data, cipher.data + 48),
              evpRun(true, 256, cbc, key, kZeroIv, plain, false));

    BlockBuffer back;
    ASSERT_TRUE(back.allocateBlocks(64));
    ASSERT_TRUE(aes.decryptBlocksInto(cipher, &back));
    EXPECT_EQ(back.capacity, 64);  // the caller's storage is kept
    EXPECT_EQ(back.length, 45);
    EXPECT_EQ(Bytes(back.data, back.data + 48), plain);

    // In place, on one record.
    ASSERT_TRUE(aes.decryptBlocks(cipher, &cipher));
    EXPECT_EQ(Bytes(cipher.data, cipher.data + 48), plain);
    EXPECT_EQ(cipher.length, 45);
  }
}

TEST(Rijndael, BlockBufferEdgeCases) {
  Rijndael2 aes;
  BlockBuffer in;
  ASSERT_TRUE(in.allocateBlocks(32));
  in.length = 32;

  // An output smaller than the input's capacity is refused, not overrun.
  BlockBuffer small;
  ASSERT_TRUE(small.allocateBlocks(16));
  small.length = 5;
  EXPECT_FALSE(aes.encryptBlocksInto(in, &small));
  EXPECT_EQ(small.length, 5);
  EXPECT_FALSE(aes.decryptBlocksInto(in, &small));

  // Inconsistent input records are refused.
  BlockBuffer bad;
  bad.length = 16;  // no storage
  BlockBuffer out;
  EXPECT_FALSE(aes.encryptBlocks(bad, &out));
  bad.length = 0;

  // Length 0: the allocating forms release the output, the Into forms leave it alone.
  BlockBuffer empty;
  ASSERT_TRUE(out.allocateBlocks(16));
  EXPECT_TRUE(aes.encryptBlocks(empty, &out));
  EXPECT_EQ(out.data, nullptr);
  ASSERT_TRUE(out.allocateBlocks(16));
  out.length = 9;
  EXPECT_TRUE(aes.decryptBlocksInto(empty, &out));
  EXPECT_NE(out.data, nullptr);
  EXPECT_EQ(out.length, 9);
}

// ---- Modes and descriptor ----------------------------------------------------------------------

TEST(Rijndael, DescribeAndConfigure) {
  Rijndael2 aes;
  EXPECT_TRUE(aes.setModeEcb());
  EXPECT_FALSE(aes.setModeExtra1());
  EXPECT_FALSE(aes.setModeExtra2());
  EXPECT_EQ(aes.mode(), Rijndael2::kModeEcb);
  aes.setKeyLength(192);

  CipherDescriptor d;
  d.leadingWord = 0xfeedf00d;
  aes.describe(&d);
  EXPECT_EQ(d.leadingWord, 0xfeedf00du);
  EXPECT_STREQ(d.providerName, "quorvex");
  EXPECT_EQ(d.algorithmId, 1);
  EXPECT_EQ(d.modeFlag, 0);
  EXPECT_EQ(d.reservedFlag1, 1);
  EXPECT_EQ(d.reservedFlag2, 0);
  EXPECT_EQ(d.reservedWord1, 0u);
  EXPECT_EQ(d.keyLengthBits, 192);
  EXPECT_EQ(d.reservedWord2, 0u);

  // Configuring another object from it restores the key length, and the written mode flag 0
  // selects CBC even though the described cipher was in ECB.
  Rijndael2 other;
  other.setModeEcb();
  other.configure(d);
  EXPECT_EQ(other.keySizeCode(), Rijndael2::kKeySize192);
  EXPECT_EQ(other.mode(), Rijndael2::kModeCbc);
  d.modeFlag = CipherDescriptor::kModeFlagEcb;
  other.configure(d);
  EXPECT_EQ(other.mode(), Rijndael2::kModeEcb);
}

}  // namespace
}  // namespace qx
