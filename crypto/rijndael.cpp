/*
 * Encrypts and decrypts AES data held in DataBuffer and BlockBuffer records, in ECB or CBC mode.
 * Each operation that starts a run calls prepareSchedule for one direction. It then hands the data
 * to a shared body (encryptFrom, decryptChained or blocksOperation), which passes whole blocks to
 * processBlocks. processBlocks dispatches to the AesEngine recorded with that direction's
 * schedule. The cached schedules, keyNotReady_ and direction_ are shared state, so the
 * continuation pieces only work after a first-piece call of the same direction. Padding is added
 * while copying into the output and removed after decryption, both by paddingScheme_.
 */
#include "crypto/rijndael.h"

#include <cstring>

#include "crypto/aes_engine.h"
#include "crypto/secure_memory.h"

namespace qx {

namespace {

// Every failure path answers a new empty buffer rather than null, so callers can always
// dereference the result.
std::unique_ptr<DataBuffer> emptyBuffer() { return std::make_unique<DataBuffer>(); }

// A buffer's first 16 bytes as an IV; a shorter buffer counts as extended with zero bytes.
void ivFromBuffer(const DataBuffer& b, uint8_t iv[Rijndael2::kBlockBytes]) {
  // For a 3-byte buffer {9, 8, 7}, the IV becomes 9, 8, 7 followed by 13 zero bytes; the copy is
  // skipped for an empty buffer.
  std::memset(iv, 0, Rijndael2::kBlockBytes);
  const uint32_t n = b.getSize() < Rijndael2::kBlockBytes ? b.getSize() : Rijndael2::kBlockBytes;
  if (n != 0) std::memcpy(iv, b.getData(), n);
}

// Room kept beyond the data in the buffers the operations create: one padding block plus the 32
// spare bytes the callers may rely on.
constexpr uint32_t kSpareBytes = 32;
// Keeps n + kBlockBytes + kSpareBytes within uint32_t when the output buffers are sized; n equal
// to this limit gives exactly UINT32_MAX.
constexpr uint32_t kMaxBufferBytes = UINT32_MAX - Rijndael2::kBlockBytes - kSpareBytes;

// expandKey writes into Schedule::words, which is sized by kMaxRoundKeyWords; the build fails if
// the engine's maximum differs.
static_assert(Rijndael2::kMaxRoundKeyWords == kAesMaxScheduleWords, "schedule room");

}  // namespace

Rijndael2::Rijndael2() = default;

// Wipes both cached schedules, including the key copies they keep for comparison.
Rijndael2::~Rijndael2() { secureWipe(schedules_, sizeof schedules_); }

bool Rijndael2::setModeEcb() {
  mode_ = kModeEcb;
  return true;
}

bool Rijndael2::setModeCbc() {
  mode_ = kModeCbc;
  return true;
}

bool Rijndael2::setModeExtra1() { return false; }
bool Rijndael2::setModeExtra2() { return false; }

// For example, 160 bits falls to the middle branch: code 1, which keyLengthBits() turns into 128 +
// 64 = 192.
int32_t Rijndael2::setKeyLength(int32_t bits) {
  if (bits > 192) {
    keySizeCode_ = kKeySize256;
  } else if (bits <= 128) {
    keySizeCode_ = kKeySize128;
  } else {
    keySizeCode_ = kKeySize192;
  }
  return keyLengthBits();
}

void Rijndael2::prepareSchedule(int32_t direction) {
  // The key is the first 16, 24 or 32 bytes of keyBytes(), zero-extended when shorter.
  uint8_t key[kMaxKeyBytes] = {};
  const uint32_t have = keyBytes_.getSize();
  const uint32_t n = have < static_cast<uint32_t>(kMaxKeyBytes) ? have : kMaxKeyBytes;
  if (n != 0) std::memcpy(key, keyBytes_.getData(), n);

  keyNotReady_ = 1;
  direction_ = direction;
  // Codes 0, 1 and 2 give 10, 12 and 14 rounds.
  rounds_ = 10 + 2 * keySizeCode_;  // Nr = Nk + 6 with Nk = 4, 6, 8 (FIPS-197 figure 4)
  // The expansion is done once per key and direction: a schedule built from the same key, key
  // length and engine is reused.
  Schedule& s = schedules_[direction];
  const AesEngine& engine = aesActiveEngine();
  // Rebuilds when the active engine changed (for example the table engine was forced), the rounds
  // differ, or any of the 32 key bytes differ; the direction needs no check because each direction
  // has its own slot.
  if (s.engine != &engine || s.rounds != rounds_ || !equalConstantTime(s.key, key, sizeof key)) {
    engine.expandKey(key, rounds_, direction == kDecrypt, s.words);
    std::memcpy(s.key, key, sizeof key);
    s.rounds = rounds_;
    s.engine = &engine;
  }
  // Only the local copy is wiped; s.key keeps the bytes for the next comparison.
  secureWipe(key, sizeof key);
  keyNotReady_ = 0;
}

size_t Rijndael2::processBlocks(int32_t direction, const uint8_t iv[16], const uint8_t* in,
                                uint8_t* out, size_t nBytes, uint8_t* chainOut) {
  // This refusal is what makes a continuation piece fail on a new object, or after a first piece
  // of the other direction.
  if (keyNotReady_ != 0 || direction_ != direction) return 0;
  // Bytes past the last whole block are never written to out here; the callers decide what they
  // become.
  const size_t nBlocks = nBytes / kBlockBytes;
  const Schedule& s = schedules_[direction];
  const AesEngine& impl = *s.engine;
  if (mode_ == kModeEcb) {
    // Zero blocks returns 0, which every caller treats as failure.
    if (nBlocks == 0) return 0;
    if (direction == kEncrypt) {
      impl.encryptEcb(s.words, s.rounds, in, out, nBlocks);
    } else {
      impl.decryptEcb(s.words, s.rounds, in, out, nBlocks);
    }
    return nBlocks;
  }
  // Working on a copy lets iv and chainOut be the same array.
  uint8_t chain[kBlockBytes];
  std::memcpy(chain, iv, kBlockBytes);
  if (nBlocks != 0) {
    if (direction == kEncrypt) {
      impl.encryptCbc(s.words, s.rounds, chain, in, out, nBlocks);
    } else {
      impl.decryptCbc(s.words, s.rounds, chain, in, out, nBlocks);
    }
  }
  // With no whole block, chainOut receives iv unchanged while the call still reports 0.
  if (chainOut != nullptr) std::memcpy(chainOut, chain, kBlockBytes);
  return nBlocks;
}

std::unique_ptr<DataBuffer> Rijndael2::encryptFrom(const DataBuffer& plain, const uint8_t iv[16],
                                                   bool pad) {
  const uint32_t n = plain.getSize();
  // Empty input is accepted only with padding, where it yields one whole padding block (an empty
  // last piece).
  if ((n == 0 && !pad) || n > kMaxBufferBytes) return emptyBuffer();
  // The plaintext is copied and padded in the output, then encrypted in place: the caller's
  // buffer is never touched.
  auto out = std::make_unique<DataBuffer>(n + kBlockBytes + kSpareBytes);
  out->append(plain.getData(), n);
  if (pad) out->appendPadding(paddingScheme_);
  const uint32_t len = out->getSize();
  // An incomplete last block is not encrypted; it leaves as zero bytes, never as plaintext.
  const uint32_t whole = len / kBlockBytes * kBlockBytes;
  std::memset(out->getData() + whole, 0, len - whole);
  // Fails when no encryption schedule exists or fewer than 16 bytes remain.
  if (processBlocks(kEncrypt, iv, out->getData(), out->getData(), len, nullptr) == 0) {
    return emptyBuffer();
  }
  return out;
}

std::unique_ptr<DataBuffer> Rijndael2::encryptBuffer(const DataBuffer& plain) {
  if (plain.getSize() == 0) return emptyBuffer();
  // Preparing on every call makes key, key-length and mode changes take effect here.
  prepareSchedule(kEncrypt);
  return encryptFrom(plain, iv_, true);
}

std::unique_ptr<DataBuffer> Rijndael2::decryptBuffer(const DataBuffer& cipher) {
  const uint32_t n = cipher.getSize();
  if (n == 0) return emptyBuffer();
  prepareSchedule(kDecrypt);
  auto out = std::make_unique<DataBuffer>(n);
  out->setSize(n);
  // processBlocks fills only the whole blocks of out.
  if (processBlocks(kDecrypt, iv_, cipher.getData(), out->getData(), n, nullptr) == 0) {
    return emptyBuffer();
  }
  out->removePadding(paddingScheme_);
  return out;
}

bool Rijndael2::decryptInto(const DataBuffer& cipher, DataBuffer* out) {
  const uint32_t n = cipher.getSize();
  // The limit keeps n + kSpareBytes from wrapping.
  if (out == nullptr || n == 0 || n > kMaxBufferBytes) return false;
  prepareSchedule(kDecrypt);
  out->ensureCapacity(n + kSpareBytes);
  out->setSize(n);
  // Pointers are taken after ensureCapacity: `cipher` may be *out itself, whose storage may
  // just have moved; the block functions run in place.
  const size_t nBlocks = processBlocks(kDecrypt, iv_, cipher.getData(), out->getData(), n, nullptr);
  const uint32_t whole = n / kBlockBytes * kBlockBytes;
  std::memset(out->getData() + whole, 0, n - whole);
  if (nBlocks == 0 || whole != n) return false;
  out->removePadding(paddingScheme_);
  return true;
}

std::unique_ptr<DataBuffer> Rijndael2::encryptFirstPiece(const DataBuffer& plain) {
  // Only the first piece prepares; the next and last pieces reuse this schedule.
  prepareSchedule(kEncrypt);
  return encryptFrom(plain, iv_, false);
}

std::unique_ptr<DataBuffer> Rijndael2::encryptNextPiece(const DataBuffer& plain,
                                                        const DataBuffer& iv) {
  uint8_t chain[kBlockBytes];
  ivFromBuffer(iv, chain);
  // The chaining value lives on the stack, so neither the iv buffer nor iv_ changes.
  return encryptFrom(plain, chain, false);
}

std::unique_ptr<DataBuffer> Rijndael2::encryptLastPiece(const DataBuffer& plain,
                                                        const DataBuffer& iv) {
  uint8_t chain[kBlockBytes];
  ivFromBuffer(iv, chain);
  return encryptFrom(plain, chain, true);
}

std::unique_ptr<DataBuffer> Rijndael2::decryptChained(const DataBuffer& cipher,
                                                      const uint8_t iv[16], uint8_t chain[16],
                                                      bool unpad) {
  const uint32_t n = cipher.getSize();
  // A null chain is refused before any work is done, including the first piece's.
  if (n == 0 || chain == nullptr) return emptyBuffer();
  uint8_t start[kBlockBytes];  // iv may be chain itself
  std::memcpy(start, iv, kBlockBytes);
  auto out = std::make_unique<DataBuffer>(n);
  out->setSize(n);
  if (processBlocks(kDecrypt, start, cipher.getData(), out->getData(), n, chain) == 0) {
    return emptyBuffer();
  }
  if (unpad) out->removePadding(paddingScheme_);
  return out;
}

std::unique_ptr<DataBuffer> Rijndael2::decryptFirstPiece(const DataBuffer& cipher,
                                                         uint8_t chain[16]) {
  prepareSchedule(kDecrypt);
  return decryptChained(cipher, iv_, chain, false);
}

std::unique_ptr<DataBuffer> Rijndael2::decryptNextPiece(const DataBuffer& cipher,
                                                        uint8_t chain[16]) {
  // Checked here because chain is about to be read as the IV.
  if (chain == nullptr) return emptyBuffer();
  return decryptChained(cipher, chain, chain, false);
}

std::unique_ptr<DataBuffer> Rijndael2::decryptLastPiece(const DataBuffer& cipher,
                                                        uint8_t chain[16]) {
  if (chain == nullptr) return emptyBuffer();
  return decryptChained(cipher, chain, chain, true);
}

bool Rijndael2::blocksOperation(int32_t direction, const BlockBuffer& in, BlockBuffer* out,
                                bool into) {
  if (out == nullptr || !in.isConsistent()) return false;
  if (in.length == 0) {
    // The allocating forms release the output on empty input; the Into forms leave it untouched.
    if (!into) out->release();
    return true;
  }
  prepareSchedule(direction);
  if (into) {
    // The caller's output must hold every block of the input: a smaller one would be overrun.
    if (!out->isConsistent() || out->capacity < in.capacity) return false;
  } else if (&in != out) {  // the same record is transformed in place
    // When in and out are one record, no allocation happens and the data is transformed in place.
    if (!out->allocateBlocks(in.capacity)) return false;
  }
  const size_t nBlocks =
      processBlocks(direction, iv_, in.data, out->data, static_cast<size_t>(in.capacity), nullptr);
  // On failure the length is set to 0; on success the input's length carries over.
  out->length = nBlocks != 0 ? in.length : 0;
  return nBlocks != 0;
}

bool Rijndael2::encryptBlocks(const BlockBuffer& in, BlockBuffer* out) {
  return blocksOperation(kEncrypt, in, out, false);
}

bool Rijndael2::decryptBlocks(const BlockBuffer& in, BlockBuffer* out) {
  return blocksOperation(kDecrypt, in, out, false);
}

bool Rijndael2::encryptBlocksInto(const BlockBuffer& in, BlockBuffer* out) {
  return blocksOperation(kEncrypt, in, out, true);
}

bool Rijndael2::decryptBlocksInto(const BlockBuffer& in, BlockBuffer* out) {
  return blocksOperation(kDecrypt, in, out, true);
}

void Rijndael2::describe(CipherDescriptor* d) {
  // A null descriptor is ignored.
  if (d != nullptr) d->fillDescribed(CipherDescriptor::kAlgorithmAes, keyLengthBits());
}

void Rijndael2::configure(const CipherDescriptor& d) {
  setKeyLength(d.keyLengthBits);
  // Any flag other than kModeFlagEcb selects CBC, so a descriptor written by describe (flag 0)
  // configures CBC.
  if (d.modeFlag == CipherDescriptor::kModeFlagEcb) {
    setModeEcb();
  } else {
    setModeCbc();
  }
}

}  // namespace qx
