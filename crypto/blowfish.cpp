#include "crypto/blowfish.h"

#include <cstring>
#include <vector>

#include "text/byte_order.h"

namespace qx {

namespace {

constexpr int kTableWords = BlowFish::kPArrayWords + BlowFish::kSBoxes * BlowFish::kSBoxWords;
constexpr size_t kMaxKeyBytes = 64;
constexpr size_t kSpareBytes = 32;
constexpr uint32_t kMaxBufferBytes = UINT32_MAX - 16 - kSpareBytes;

// ---- The digits of pi ------------------------------------------------------------------------
//
// Blowfish's tables are the fractional hexadecimal digits of pi in order. They are computed
// rather than typed in: Machin's formula pi = 16 arctan(1/5) - 4 arctan(1/239), with
// arctan(1/x) = sum over k of (-1)^k / ((2k + 1) x^(2k + 1)), in fixed point: one integer word
// followed by the fraction in 32-bit words, most significant first. Every term is added into
// 64-bit accumulators word by word without carrying (a few thousand terms of less than 2^32
// each, times 16, stay far below 2^63), and the carries are settled once at the end. Guard words
// absorb the truncation of every term (at most one unit each). The known-answer tests pin the
// result.

constexpr size_t kGuardWords = 4;
constexpr size_t kFixedWords = 1 + kTableWords + kGuardWords;

// (rem * 2^32 + low) / d, its remainder in *rem. Requires: *rem < d, so the quotient fits in
// 32 bits; x86 then has a 64-by-32-bit division several times faster than the 64-bit one a
// compiler must use for a general uint64_t quotient.
inline uint32_t divideStep(uint32_t* rem, uint32_t low, uint32_t d) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  uint32_t q;
  __asm__("divl %[d]" : "=a"(q), "=d"(*rem) : "a"(low), "d"(*rem), [d] "rm"(d));
  return q;
#else
  const uint64_t cur = (uint64_t{*rem} << 32) | low;
  *rem = static_cast<uint32_t>(cur % d);
  return static_cast<uint32_t>(cur / d);
#endif
}

// acc += factor * arctan(1/x), word by word.
void addArctanInverse(std::vector<int64_t>* acc, uint32_t x, int64_t factor) {
  std::vector<uint32_t> power(kFixedWords, 0);  // 1 / x^(2k + 1)
  power[0] = 1;
  uint32_t rem = 0;
  for (size_t i = 0; i < kFixedWords; ++i) power[i] = divideStep(&rem, power[i], x);
  size_t lead = 0;  // power's words before `lead` are zero
  for (uint32_t k = 0; lead < kFixedWords; ++k) {
    const uint32_t odd = 2 * k + 1;
    const int64_t f = k % 2 == 0 ? factor : -factor;
    uint32_t termRem = 0;
    for (size_t i = lead; i < kFixedWords; ++i) {
      (*acc)[i] += f * divideStep(&termRem, power[i], odd);
    }
    uint32_t powerRem = 0;
    for (size_t i = lead; i < kFixedWords; ++i) power[i] = divideStep(&powerRem, power[i], x * x);
    while (lead < kFixedWords && power[lead] == 0) ++lead;
  }
}

std::vector<uint32_t> computePiTable() {
  std::vector<int64_t> acc(kFixedWords, 0);
  addArctanInverse(&acc, 5, 16);
  addArctanInverse(&acc, 239, -4);
  std::vector<uint32_t> pi(kFixedWords);
  int64_t carry = 0;
  for (size_t i = kFixedWords; i-- > 0;) {
    const int64_t v = acc[i] + carry;
    pi[i] = static_cast<uint32_t>(v);
    carry = (v - static_cast<int64_t>(pi[i])) / (int64_t{1} << 32);
  }
  // pi[0] is the integer part, 3.
  return std::vector<uint32_t>(pi.begin() + 1, pi.begin() + 1 + kTableWords);
}

std::unique_ptr<DataBuffer> emptyBuffer() { return std::make_unique<DataBuffer>(); }

size_t roundUpToBlock(size_t n) {
  return (n + BlowFish::kBlockBytes - 1) / BlowFish::kBlockBytes * BlowFish::kBlockBytes;
}

}  // namespace

const uint32_t* BlowFish::piTable() {
  static const std::vector<uint32_t> table = computePiTable();
  return table.data();
}

BlowFish::BlowFish()
    : pArray_(new uint32_t[kPArrayWords]), sBoxes_(new uint32_t[kSBoxes * kSBoxWords]) {
  std::memcpy(pArray_.get(), piTable(), kPArrayWords * sizeof(uint32_t));
  std::memcpy(sBoxes_.get(), piTable() + kPArrayWords, kSBoxes * kSBoxWords * sizeof(uint32_t));
}

BlowFish::~BlowFish() {
  secureWipe(pArray_.get(), kPArrayWords * sizeof(uint32_t));
  secureWipe(sBoxes_.get(), kSBoxes * kSBoxWords * sizeof(uint32_t));
}

bool BlowFish::setModeEcb() { return true; }
bool BlowFish::setModeCbc() { return true; }
bool BlowFish::setModeExtra1() { return true; }
bool BlowFish::setModeExtra2() { return true; }

int32_t BlowFish::setKeyLength(int32_t bits) {
  if (bits > kMaxKeyBits) bits = kMaxKeyBits;
  bits -= bits % 8;
  if (bits < kMinKeyBits) bits = kMinKeyBits;
  keyLengthBits_ = bits;
  return bits;
}

// F(x) = ((S0[a] + S1[b]) ^ S2[c]) + S3[d], with a the most significant byte of x.
uint32_t BlowFish::f(uint32_t x) const {
  const uint32_t* s = sBoxes_.get();
  return ((s[x >> 24] + s[kSBoxWords + ((x >> 16) & 0xFF)]) ^
          s[2 * kSBoxWords + ((x >> 8) & 0xFF)]) +
         s[3 * kSBoxWords + (x & 0xFF)];
}

void BlowFish::encryptBlock(uint32_t* left, uint32_t* right) const {
  uint32_t l = *left, r = *right;
  const uint32_t* p = pArray_.get();
  for (int i = 0; i < kRounds; i += 2) {
    l ^= p[i];
    r ^= f(l);
    r ^= p[i + 1];
    l ^= f(r);
  }
  *left = r ^ p[kRounds + 1];
  *right = l ^ p[kRounds];
}

void BlowFish::decryptBlock(uint32_t* left, uint32_t* right) const {
  uint32_t l = *left, r = *right;
  const uint32_t* p = pArray_.get();
  for (int i = kRounds + 1; i > 1; i -= 2) {
    l ^= p[i];
    r ^= f(l);
    r ^= p[i - 1];
    l ^= f(r);
  }
  *left = r ^ p[0];
  *right = l ^ p[1];
}

void BlowFish::buildSchedule() {
  uint8_t key[kMaxKeyBytes] = {};
  const uint32_t have = keyBytes_.getSize();
  const uint32_t n = have < kMaxKeyBytes ? have : static_cast<uint32_t>(kMaxKeyBytes);
  if (n != 0) std::memcpy(key, keyBytes_.getData(), n);
  const size_t keyLen = static_cast<size_t>(keyLengthBits_) / 8;

  std::memcpy(pArray_.get(), piTable(), kPArrayWords * sizeof(uint32_t));
  std::memcpy(sBoxes_.get(), piTable() + kPArrayWords, kSBoxes * kSBoxWords * sizeof(uint32_t));
  // The key, taken cyclically, is XORed into the P-array four bytes per word, first byte most
  // significant.
  size_t k = 0;
  for (int i = 0; i < kPArrayWords; ++i) {
    uint32_t w = 0;
    for (int b = 0; b < 4; ++b, k = (k + 1) % keyLen) w = (w << 8) | key[k];
    pArray_[i] ^= w;
  }
  // Then the all-zero block is encrypted again and again, each result replacing the next two
  // words of the P-array and then of the S-boxes.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < kPArrayWords; i += 2) {
    encryptBlock(&l, &r);
    pArray_[i] = l;
    pArray_[i + 1] = r;
  }
  for (int i = 0; i < kSBoxes * kSBoxWords; i += 2) {
    encryptBlock(&l, &r);
    sBoxes_[i] = l;
    sBoxes_[i + 1] = r;
  }
  secureWipe(key, sizeof key);
  scheduleBuilt_ = true;
}

void BlowFish::processInPlace(bool encrypt, uint8_t* data, size_t nBytes) {
  if (!scheduleBuilt_) buildSchedule();
  const size_t total = roundUpToBlock(nBytes);
  for (size_t i = 0; i < total; i += kBlockBytes) {
    uint32_t l = loadLe32(data + i), r = loadLe32(data + i + 4);
    if (encrypt) {
      encryptBlock(&l, &r);
    } else {
      decryptBlock(&l, &r);
    }
    storeLe32(data + i, l);
    storeLe32(data + i + 4, r);
  }
}

std::unique_ptr<DataBuffer> BlowFish::transformCopy(bool encrypt, const DataBuffer& in, bool pad,
                                                    bool unpad) {
  const uint32_t n = in.getSize();
  if (n == 0 || n > kMaxBufferBytes) return emptyBuffer();
  // Zero-filled room for the padding and the final block's completion, plus the spare bytes.
  auto out = std::make_unique<DataBuffer>(n + DataBuffer::kPaddingBlockSize + kSpareBytes);
  std::memset(out->getData(), 0, out->getCapacity());
  out->append(in.getData(), n);
  if (pad) out->appendPadding(paddingScheme_);
  processInPlace(encrypt, out->getData(), out->getSize());
  if (unpad) out->removePadding(kPaddingPkcs7);
  return out;
}

std::unique_ptr<DataBuffer> BlowFish::encryptBuffer(const DataBuffer& plain) {
  if (plain.getSize() == 0) return emptyBuffer();
  buildSchedule();
  return transformCopy(true, plain, true, false);
}

std::unique_ptr<DataBuffer> BlowFish::decryptBuffer(const DataBuffer& cipher) {
  if (cipher.getSize() == 0) return emptyBuffer();
  buildSchedule();
  return transformCopy(false, cipher, false, true);
}

std::unique_ptr<DataBuffer> BlowFish::encryptFirstPiece(const DataBuffer& plain) {
  buildSchedule();
  return transformCopy(true, plain, false, false);
}

std::unique_ptr<DataBuffer> BlowFish::encryptNextPiece(const DataBuffer& plain) {
  return transformCopy(true, plain, false, false);
}

std::unique_ptr<DataBuffer> BlowFish::encryptLastPiece(const DataBuffer& plain) {
  return transformCopy(true, plain, true, false);
}

std::unique_ptr<DataBuffer> BlowFish::decryptFirstPiece(const DataBuffer& cipher) {
  buildSchedule();
  return transformCopy(false, cipher, false, false);
}

std::unique_ptr<DataBuffer> BlowFish::decryptNextPiece(const DataBuffer& cipher) {
  return transformCopy(false, cipher, false, false);
}

std::unique_ptr<DataBuffer> BlowFish::decryptLastPiece(const DataBuffer& cipher) {
  return transformCopy(false, cipher, false, true);
}

bool BlowFish::blocksOperation(bool encrypt, const BlockBuffer& in, BlockBuffer* out, bool into) {
  switch (prepareBlocksOutput(in, out, into)) {
    case BlocksFront::kRefused:
      return false;
    case BlocksFront::kDone:
      return true;
    case BlocksFront::kProceed:
      break;
  }
  buildSchedule();
  // The capacity is a multiple of 16, so of the 8-byte block.
  processInPlace(encrypt, out->data, static_cast<size_t>(in.capacity));
  out->length = in.length;
  return true;
}

bool BlowFish::encryptBlocks(const BlockBuffer& in, BlockBuffer* out) {
  return blocksOperation(true, in, out, false);
}

bool BlowFish::decryptBlocks(const BlockBuffer& in, BlockBuffer* out) {
  return blocksOperation(false, in, out, false);
}

bool BlowFish::encryptBlocksInto(const BlockBuffer& in, BlockBuffer* out) {
  return blocksOperation(true, in, out, true);
}

bool BlowFish::decryptBlocksInto(const BlockBuffer& in, BlockBuffer* out) {
  return blocksOperation(false, in, out, true);
}

void BlowFish::describe(CipherDescriptor* d) {
  if (d != nullptr) d->fillDescribed(CipherDescriptor::kAlgorithmBlowfish, keyLengthBits_);
}

void BlowFish::configure(const CipherDescriptor& d) { setKeyLength(d.keyLengthBits); }

}  // namespace qx
