#include "crypto/winzip_aes.h"

#include <cstring>
#include <memory>
#include <vector>

#include "crypto/block_buffer.h"
#include "crypto/rijndael.h"
#include "crypto/secure_memory.h"
#include "crypto/sha1.h"
#include "io/data_source.h"
#include "io/file_system.h"
#include "io/output.h"
#include "platform/platform.h"
#include "text/data_buffer.h"
#include "text/log_base.h"
#include "text/string_buffer.h"

namespace qx {

namespace {

constexpr size_t kBlockBytes = 16;
constexpr size_t kMaxSaltBytes = 16;
// The counter is the first 8 bytes of the counter block, little-endian; the rest stays zero.
constexpr size_t kCounterBytes = 8;
// Keystream made per AES call: whole counter blocks covering one piece.
constexpr int32_t kKeystreamBytes =
    static_cast<int32_t>((WinZipAes::kPieceBytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes);

// The working state of one entry: AES-CTR keystream and HMAC-SHA1 over the ciphertext.
class EntryContext {
 public:
  ~EntryContext() {
    secureWipe(counter_, sizeof counter_);
    secureWipe(verifier_, sizeof verifier_);
    if (keystream_.data != nullptr) secureWipe(keystream_.data, keystream_.capacity);
  }

  // Derives the keys from the password (nBytes at p) and the first 4c + 4 bytes of salt, where
  // c is the normalised key code. False when the password is longer than 128 bytes, the key
  // code is not 1 to 3, or memory is short.
  bool init(const uint8_t* password, size_t passwordBytes, int keyCode, const uint8_t* salt) {
    keyCode = WinZipAes::normalizeKeyCode(keyCode);
    if (passwordBytes > static_cast<size_t>(WinZipAes::kMaxPasswordBytes)) return false;
    if (keyCode < 1 || keyCode > 3) return false;
    const size_t keyBytes = 8 * static_cast<size_t>(keyCode) + 8;
    uint8_t derived[2 * 32 + WinZipAes::kVerifierBytes];
    const size_t derivedBytes = 2 * keyBytes + WinZipAes::kVerifierBytes;
    if (!pbkdf2HmacSha1(password, passwordBytes, salt, WinZipAes::saltBytes(keyCode),
                        WinZipAes::kIterations, derived, derivedBytes)) {
      return false;
    }
    DataBuffer key;
    key.append(derived, static_cast<uint32_t>(keyBytes));
    aes_.setKeyBytes(key);
    secureWipe(key.getData(), key.getSize());
    aes_.setKeyLength(static_cast<int32_t>(keyBytes * 8));
    aes_.setModeEcb();
    hmac_.init(derived + keyBytes, keyBytes);
    std::memcpy(verifier_, derived + 2 * keyBytes, sizeof verifier_);
    secureWipe(derived, sizeof derived);
    std::memset(counter_, 0, sizeof counter_);
    keystreamPos_ = keystreamLen_ = 0;
    return keystream_.allocateBlocks(kKeystreamBytes);
  }

  const uint8_t* verifier() const { return verifier_; }

  void encrypt(uint8_t* data, size_t nBytes) {
    applyKeystream(data, nBytes);
    hmac_.update(data, nBytes);
  }

  void decrypt(uint8_t* data, size_t nBytes) {
    hmac_.update(data, nBytes);
    applyKeystream(data, nBytes);
  }

  void authCode(uint8_t code[WinZipAes::kAuthCodeBytes]) {
    uint8_t mac[kSha1DigestSize];
    hmac_.final(mac);
    std::memcpy(code, mac, WinZipAes::kAuthCodeBytes);
    secureWipe(mac, sizeof mac);
  }

 private:
  // XORs the keystream into the data. The position carries over between calls, and a block of
  // keystream is made only when one of its bytes is needed, so any cutting of the data gives
  // the same result as one call.
  void applyKeystream(uint8_t* data, size_t nBytes) {
    while (nBytes != 0) {
      if (keystreamPos_ == keystreamLen_) refill(nBytes);
      const size_t take =
          nBytes < keystreamLen_ - keystreamPos_ ? nBytes : keystreamLen_ - keystreamPos_;
      const uint8_t* k = keystream_.data + keystreamPos_;
      for (size_t i = 0; i < take; ++i) data[i] ^= k[i];
      data += take;
      nBytes -= take;
      keystreamPos_ += take;
    }
  }

  // Makes the keystream blocks for the next `needed` bytes (at most one piece's worth): each
  // block is the counter, incremented first, encrypted with AES.
  void refill(size_t needed) {
    const size_t maxBlocks = static_cast<size_t>(keystream_.capacity) / kBlockBytes;
    size_t nBlocks = (needed + kBlockBytes - 1) / kBlockBytes;
    if (nBlocks > maxBlocks) nBlocks = maxBlocks;
    uint8_t* p = keystream_.data;
    for (size_t b = 0; b < nBlocks; ++b, p += kBlockBytes) {
      // Increment as a little-endian integer; a carry out of the last byte is dropped.
      for (size_t i = 0; i < kCounterBytes && ++counter_[i] == 0; ++i) {
      }
      std::memcpy(p, counter_, kBlockBytes);
    }
    keystream_.length = keystream_.capacity;
    aes_.encryptBlocksInto(keystream_, &keystream_);
    keystreamPos_ = 0;
    keystreamLen_ = nBlocks * kBlockBytes;
  }

  Rijndael2 aes_;
  HmacSha1 hmac_;
  uint8_t verifier_[WinZipAes::kVerifierBytes] = {};
  uint8_t counter_[kBlockBytes] = {};
  BlockBuffer keystream_;
  size_t keystreamPos_ = 0;
  size_t keystreamLen_ = 0;
};

const uint8_t* passwordBytes(const StringBuffer& password) {
  return reinterpret_cast<const uint8_t*>(password.getString());
}

bool writeAll(Output* out, const void* p, size_t nBytes, LogBase* log) {
  if (nBytes == 0) return true;
  if (out->writeItems(p, 1, static_cast<uint32_t>(nBytes), log) == nBytes) return true;
  logError(log, "Failed to write WinZip AES output");
  return false;
}

// The encrypting front half shared by encryptSource and encryptMemory: draws the salt, writes
// it, initialises the context and writes the verifier.
bool beginEncryption(EntryContext* ctx, const StringBuffer& password, int keyCode, Output* out,
                     LogBase* log) {
  uint8_t salt[kMaxSaltBytes];
  if (!platform::secureRandomBytes(salt, sizeof salt)) {
    logError(log, "Failed to get random bytes for the WinZip AES salt");
    return false;
  }
  if (!writeAll(out, salt, WinZipAes::saltBytes(keyCode), log)) return false;
  if (!ctx->init(passwordBytes(password), static_cast<size_t>(password.getSize()), keyCode, salt)) {
    logError(log, "WinZip AES encrypt initialization failed");
    return false;
  }
  return writeAll(out, ctx->verifier(), WinZipAes::kVerifierBytes, log);
}

bool finishEncryption(EntryContext* ctx, Output* out, LogBase* log) {
  uint8_t code[WinZipAes::kAuthCodeBytes];
  ctx->authCode(code);
  return writeAll(out, code, sizeof code, log);
}

}  // namespace

int WinZipAes::normalizeKeyCode(int keyCode) {
  switch (keyCode) {
    case 128:
      return 1;
    case 192:
      return 2;
    case 256:
      return 3;
    default:
      return keyCode;
  }
}

size_t WinZipAes::saltBytes(int keyCode) {
  switch (normalizeKeyCode(keyCode)) {
    case 2:
      return 12;
    case 3:
      return 16;
    default:
      return 8;
  }
}

int WinZipAes::overhead(int keyCode) {
  return static_cast<int>(saltBytes(keyCode) + kVerifierBytes + kAuthCodeBytes);
}

bool WinZipAes::decryptEntry(const uint8_t* data, uint32_t nBytes, const StringBuffer& password,
                             int keyCode, DataBuffer* out, LogBase* log, bool* wrongPassword,
                             bool* wrongCode) {
  if (wrongPassword != nullptr) *wrongPassword = false;
  if (wrongCode != nullptr) *wrongCode = false;
  const size_t s = saltBytes(keyCode);
  if (data == nullptr || nBytes < s + kVerifierBytes + kAuthCodeBytes) {
    logError(log, "Not enough data for a WinZip AES entry");
    return false;
  }
  auto ctx = std::make_unique<EntryContext>();
  if (!ctx->init(passwordBytes(password), static_cast<size_t>(password.getSize()), keyCode, data)) {
    logError(log, "WinZip AES decrypt initialization failed");
    return false;
  }
  if (!equalConstantTime(data + s, ctx->verifier(), kVerifierBytes)) {
    if (wrongPassword != nullptr) *wrongPassword = true;
    logError(log, "Invalid password for WinZip AES decryption");
    return false;
  }
  const uint32_t cipherBytes = nBytes - static_cast<uint32_t>(s + kVerifierBytes + kAuthCodeBytes);
  out->clear();
  out->append(data + s + kVerifierBytes, cipherBytes);
  if (cipherBytes != 0) ctx->decrypt(out->getData(), cipherBytes);
  uint8_t code[kAuthCodeBytes];
  ctx->authCode(code);
  if (!equalConstantTime(data + nBytes - kAuthCodeBytes, code, kAuthCodeBytes)) {
    if (wrongCode != nullptr) *wrongCode = true;
    logError(log, "WinZip AES authentication code mismatch");
    return false;
  }
  return true;
}

bool WinZipAes::decryptEntryBuffer(const DataBuffer& data, const StringBuffer& password,
                                   int keyCode, DataBuffer* out, LogBase* log, bool* wrongPassword,
                                   bool* wrongCode) {
  return decryptEntry(data.getData(), data.getSize(), password, keyCode, out, log, wrongPassword,
                      wrongCode);
}

bool WinZipAes::encryptSource(DataSource* source, const StringBuffer& password, int keyCode,
                              Output* out, LogBase* log, uint64_t* bytesRead) {
  auto ctx = std::make_unique<EntryContext>();
  if (!beginEncryption(ctx.get(), password, keyCode, out, log)) return false;
  std::vector<uint8_t> piece(kPieceBytes);
  do {
    // A memory source answers its end with a failed read; a source that was at its end before
    // the read has simply nothing more. Any other failed read (an I/O error, an abort asked by
    // the monitor) must not end the entry as if the data were complete.
    const bool atEnd = source->endOfStream();
    uint32_t n = 0;
    const bool ok = source->readSource(piece.data(), kPieceBytes, &n, log);
    if (bytesRead != nullptr) *bytesRead += n;
    if (!ok && !atEnd) return false;
    ctx->encrypt(piece.data(), n);
    if (!writeAll(out, piece.data(), n, log)) return false;
  } while (!source->endOfStream());
  secureWipe(piece.data(), piece.size());
  return finishEncryption(ctx.get(), out, log);
}

bool WinZipAes::encryptFile(const char* utf8Path, const StringBuffer& password, int keyCode,
                            Output* out, LogBase* log, uint64_t* bytesRead) {
  std::unique_ptr<FileDataSource> source(createFileDataSource(utf8Path, nullptr));
  if (source == nullptr) return false;
  return encryptSource(source.get(), password, keyCode, out, log, bytesRead);
}

bool WinZipAes::encryptMemory(const uint8_t* data, uint32_t nBytes, const StringBuffer& password,
                              int keyCode, Output* out, LogBase* log) {
  auto ctx = std::make_unique<EntryContext>();
  if (!beginEncryption(ctx.get(), password, keyCode, out, log)) return false;
  std::vector<uint8_t> piece(kPieceBytes);
  for (uint32_t done = 0; done < nBytes;) {
    const uint32_t n = nBytes - done < kPieceBytes ? nBytes - done : kPieceBytes;
    std::memcpy(piece.data(), data + done, n);
    ctx->encrypt(piece.data(), n);
    if (!writeAll(out, piece.data(), n, log)) return false;
    done += n;
  }
  secureWipe(piece.data(), piece.size());
  return finishEncryption(ctx.get(), out, log);
}

}  // namespace qx
