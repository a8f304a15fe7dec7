#include "crypto/aes_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(std::mt19937& rng, size_t n) {
  Bytes v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// What one engine makes of a key and a run of blocks, in every mode and direction: the outputs
// and the chaining values they leave, once into separate storage and once in place.
struct Results {
  Bytes ecbEncrypted, ecbDecrypted, cbcEncrypted, cbcDecrypted, cbcEncryptChain, cbcDecryptChain;
  bool operator==(const Results&) const = default;
};

Results runEngine(const AesEngine& e, const Bytes& key, int rounds, const Bytes& iv,
                  const Bytes& data, bool inPlace) {
  const size_t nBlocks = data.size() / 16;
  uint32_t enc[kAesMaxScheduleWords], dec[kAesMaxScheduleWords];
  e.expandKey(key.data(), rounds, false, enc);
  e.expandKey(key.data(), rounds, true, dec);
  Results r;
  auto run = [&](Bytes* out, auto&& transform) {
    *out = inPlace ? data : Bytes(data.size());
    transform(inPlace ? out->data() : data.data(), out->data());
  };
  run(&r.ecbEncrypted,
      [&](const uint8_t* in, uint8_t* out) { e.encryptEcb(enc, rounds, in, out, nBlocks); });
  run(&r.ecbDecrypted,
      [&](const uint8_t* in, uint8_t* out) { e.decryptEcb(dec, rounds, in, out, nBlocks); });
  r.cbcEncryptChain = iv;
  run(&r.cbcEncrypted, [&](const uint8_t* in, uint8_t* out) {
    e.encryptCbc(enc, rounds, r.cbcEncryptChain.data(), in, out, nBlocks);
  });
  r.cbcDecryptChain = iv;
  run(&r.cbcDecrypted, [&](const uint8_t* in, uint8_t* out) {
    e.decryptCbc(dec, rounds, r.cbcDecryptChain.data(), in, out, nBlocks);
  });
  return r;
}

// The hardware engine must agree with the table engine on every key size, on runs of blocks
// around its lane count (whole groups, remainders, none) and on a long run, in place or not.
// The table engine itself is checked against libcrypto and the standard's vectors in
// rijndael_test.cpp.
TEST(AesEngine, HardwareAndTableEnginesAgree) {
  const AesEngine* hardware = aesHardwareEngine();
  if (hardware == nullptr) GTEST_SKIP() << "this CPU or build has no AES instructions";
  std::mt19937 rng(7);
  std::vector<size_t> blockCounts;
  for (size_t n = 0; n <= 19; ++n) blockCounts.push_back(n);
  blockCounts.push_back(4099);
  for (int rounds : {10, 12, 14}) {
    for (size_t nBlocks : blockCounts) {
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(testing::Message() << rounds << " rounds, " << nBlocks << " blocks"
                                        << (inPlace ? ", in place" : ""));
        const Bytes key = randomBytes(rng, static_cast<size_t>(4 * (rounds - 6)));
        const Bytes iv = randomBytes(rng, 16);
        const Bytes data = randomBytes(rng, 16 * nBlocks);
        EXPECT_TRUE(runEngine(*hardware, key, rounds, iv, data, inPlace) ==
                    runEngine(aesTableEngine(), key, rounds, iv, data, inPlace));
      }
    }
  }
}

TEST(AesEngine, TheSwitchForcesTheTableEngine) {
  aesForceTableEngine(true);
  EXPECT_EQ(&aesActiveEngine(), &aesTableEngine());
  aesForceTableEngine(false);
  const AesEngine* hardware = aesHardwareEngine();
  EXPECT_EQ(&aesActiveEngine(), hardware != nullptr ? hardware : &aesTableEngine());
}

}  // namespace
}  // namespace qx
