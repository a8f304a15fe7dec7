/*
 * Checks SymmetricAlgorithm2's key material against libcrypto: the 32 key bytes of a pass phrase
 * must equal MD5 of the phrase followed by MD5 of its base64 text. Further tests cover the default
 * phrase, how each setter replaces earlier material (also when handed the object's own buffers),
 * the base class's do-nothing virtual interface, and secureWipe touching only the range given.
 */
#include "crypto/symmetric_algorithm.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const DataBuffer& b) {
  // An empty buffer maps to an empty vector without reading getData().
  return b.getSize() == 0 ? Bytes{} : Bytes(b.getData(), b.getData() + b.getSize());
}

DataBuffer bufferOf(const std::string& s) {
  DataBuffer b;
  b.append(s.data(), static_cast<uint32_t>(s.size()));
  return b;
}

// The key bytes of a pass phrase, computed with libcrypto: MD5(P) || MD5(base64(P)).
Bytes expectedKeyBytes(const std::string& phrase) {
  Bytes out(32);
  unsigned int len = 0;
  EVP_Digest(phrase.data(), phrase.size(), out.data(), &len, EVP_md5(), nullptr);
  // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a terminating NUL; for "ab",
  // 4 * ((2 + 2) / 3) + 1 = 5 bytes.
  std::string b64(4 * ((phrase.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                reinterpret_cast<const unsigned char*>(phrase.data()),
                                static_cast<int>(phrase.size()));
  // n counts the base64 characters without the NUL, so only the text is hashed; an empty phrase
  // gives n = 0 and MD5 of the empty message again.
  EVP_Digest(b64.data(), static_cast<size_t>(n), out.data() + 16, &len, EVP_md5(), nullptr);
  return out;
}

TEST(SymmetricAlgorithm, PassPhraseGivesMd5OfPhraseAndOfItsBase64) {
  struct Case {
    const char* name;
    std::string phrase;
  };
  const Case cases[] = {
      {"empty phrase: MD5 of the empty message twice", ""},
      {"one byte (base64 with two pad characters)", "a"},
      {"two bytes (one pad character)", "ab"},
      {"three bytes (no padding)", "abc"},
      {"bytes above 0x7F and a NUL inside", std::string("p\xe4ss\0w\xff", 7)},
      {"long phrase", std::string(1000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SymmetricAlgorithm2 cipher;
    cipher.setPassPhraseBytes(bufferOf(c.phrase));
    EXPECT_EQ(bytesOf(cipher.keyBytes()), expectedKeyBytes(c.phrase));
    EXPECT_EQ(bytesOf(cipher.passPhrase()), Bytes(c.phrase.begin(), c.phrase.end()));
  }
}

TEST(SymmetricAlgorithm, StartsWithTheDefaultPassPhrase) {
  SymmetricAlgorithm2 cipher;
  EXPECT_EQ(std::string(SymmetricAlgorithm2::kDefaultPassPhrase), "kestrel");
  EXPECT_EQ(bytesOf(cipher.keyBytes()), expectedKeyBytes("kestrel"));
  EXPECT_EQ(bytesOf(cipher.passPhrase()), bytesOf(bufferOf("kestrel")));
}

TEST(SymmetricAlgorithm, SettersReplaceKeyMaterial) {
  SymmetricAlgorithm2 cipher;
  cipher.setPassPhrase("first");
  // A null phrase returns early, so the key bytes of "first" stay.
  cipher.setPassPhrase(nullptr);  // ignored
  EXPECT_EQ(bytesOf(cipher.keyBytes()), expectedKeyBytes("first"));

  // Raw key bytes are kept as given, whatever their length, and the phrase is forgotten.
  const Bytes raw = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  DataBuffer key;
  key.append(raw.data(), static_cast<uint32_t>(raw.size()));
  cipher.setKeyBytes(key);
  EXPECT_EQ(bytesOf(cipher.keyBytes()), raw);
  EXPECT_EQ(cipher.passPhrase().getSize(), 0u);

  // A phrase after raw bytes replaces them: a shorter old key leaves nothing behind.
  cipher.setPassPhrase("");
  EXPECT_EQ(bytesOf(cipher.keyBytes()), expectedKeyBytes(""));
}

TEST(SymmetricAlgorithm, SettersAcceptTheirOwnBuffers) {
  SymmetricAlgorithm2 cipher;
  cipher.setPassPhrase("same");
  // passPhrase() is the argument itself; setPassPhraseBytes copies it before wipeKeyMaterial
  // empties it, or the derivation would see an empty phrase.
  cipher.setPassPhraseBytes(cipher.passPhrase());
  EXPECT_EQ(bytesOf(cipher.keyBytes()), expectedKeyBytes("same"));
  EXPECT_EQ(bytesOf(cipher.passPhrase()), bytesOf(bufferOf("same")));

  const Bytes before = bytesOf(cipher.keyBytes());
  cipher.setKeyBytes(cipher.keyBytes());
  EXPECT_EQ(bytesOf(cipher.keyBytes()), before);
}

TEST(SymmetricAlgorithm, BaseClassImplementsNoCipher) {
  SymmetricAlgorithm2 cipher;
  EXPECT_FALSE(cipher.setModeEcb());
  EXPECT_FALSE(cipher.setModeCbc());
  EXPECT_FALSE(cipher.setModeExtra1());
  EXPECT_FALSE(cipher.setModeExtra2());
  // The base class answers 128 for any request, here 256.
  EXPECT_EQ(cipher.setKeyLength(256), 128);

  DataBuffer data = bufferOf("some plaintext");
  EXPECT_EQ(cipher.encryptBuffer(data), nullptr);
  EXPECT_EQ(cipher.decryptBuffer(data), nullptr);

  BlockBuffer in, out;
  ASSERT_TRUE(in.allocateBlocks(32));
  in.length = 20;
  EXPECT_FALSE(cipher.encryptBlocks(in, &out));
  EXPECT_FALSE(cipher.decryptBlocks(in, &out));
  EXPECT_FALSE(cipher.encryptBlocksInto(in, &out));
  EXPECT_FALSE(cipher.decryptBlocksInto(in, &out));

  CipherDescriptor d;
  d.leadingWord = 7;
  // The base describe writes nothing, so the 7 placed in leadingWord stays.
  cipher.describe(&d);
  EXPECT_EQ(d.leadingWord, 7u);
  EXPECT_EQ(d.providerName[0], '\0');
}

TEST(SecureWipe, ZeroesExactlyTheRange) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Only bytes 2 to 5 are cleared; the bytes on either side keep their values.
  secureWipe(bytes + 2, 4);
  const uint8_t expected[8] = {1, 2, 0, 0, 0, 0, 7, 8};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
  secureWipe(nullptr, 4);  // tolerated
}

}  // namespace
}  // namespace qx
