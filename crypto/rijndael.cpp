#include "crypto/rijndael.h"

#include <array>
#include <cstring>

#include "text/byte_order.h"

namespace qx {
namespace {

// ---- Byte order ---------------------------------------------------------------------------
//
// FIPS-197 section 3.5: a word is four bytes, the first the most significant, and the state's
// column c is the word of input bytes 4c..4c+3. All byte order goes through these two helpers.

constexpr uint8_t byteOf(uint32_t w, int shift) { return static_cast<uint8_t>(w >> shift); }

constexpr uint32_t rotr8(uint32_t w) { return (w >> 8) | (w << 24); }

// ---- Tables -------------------------------------------------------------------------------
//
// Built at compile time from their definitions rather than typed in: the S-box of FIPS-197
// section 5.1.1 (multiplicative inverse in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, then the
// affine transformation), its inverse (section 5.3.2), and the round tables that fold SubBytes,
// ShiftRows and MixColumns (section 5.1.3, coefficients {02} {01} {01} {03}) or their inverses
// (section 5.3.3, {0e} {09} {0d} {0b}) into one lookup per state byte. The known-answer tests
// check the result against the standard's appendix C.

constexpr uint8_t xtime(uint8_t a) {  // multiplication by {02}, section 4.2.1
  return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0x00));
}

constexpr uint8_t gfMul(uint8_t a, uint8_t b) {  // section 4.2
  uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return product;
}

constexpr std::array<uint8_t, 256> makeSbox() {
  std::array<uint8_t, 256> box{};
  for (int x = 0; x < 256; ++x) {
    // Inverse by search: the table is built once by the compiler.
    uint8_t inverse = 0;
    for (int y = 1; y < 256 && x != 0; ++y) {
      if (gfMul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
        inverse = static_cast<uint8_t>(y);
        break;
      }
    }
    // b'_i = b_i ^ b_(i+4) ^ b_(i+5) ^ b_(i+6) ^ b_(i+7) ^ c_i with c = {63}: the XOR of the
    // byte with its rotations left by 1 to 4 bits.
    uint8_t s = inverse;
    uint8_t r = inverse;
    for (int i = 0; i < 4; ++i) {
      r = static_cast<uint8_t>((r << 1) | (r >> 7));
      s ^= r;
    }
    box[x] = static_cast<uint8_t>(s ^ 0x63);
  }
  return box;
}

constexpr std::array<uint8_t, 256> kSbox = makeSbox();

constexpr std::array<uint8_t, 256> makeInvSbox() {
  std::array<uint8_t, 256> inv{};
  for (int x = 0; x < 256; ++x) inv[kSbox[x]] = static_cast<uint8_t>(x);
  return inv;
}

constexpr std::array<uint8_t, 256> kInvSbox = makeInvSbox();

static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xed, "S-box (FIPS-197 figure 7)");
static_assert(kInvSbox[0x63] == 0x00, "inverse S-box");

using WordTable = std::array<uint32_t, 256>;

// Table 0 of the encryption rounds: the column that state byte x contributes from row 0,
// ({02}s, {01}s, {01}s, {03}s) with s = S(x). Tables 1 to 3 are it rotated right by 8, 16, 24.
constexpr WordTable makeTe(int rotations) {
  WordTable t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = kSbox[x];
    uint32_t w = (uint32_t{gfMul(s, 2)} << 24) | (uint32_t{s} << 16) | (uint32_t{s} << 8) |
                 uint32_t{gfMul(s, 3)};
    for (int i = 0; i < rotations; ++i) w = rotr8(w);
    t[x] = w;
  }
  return t;
}

// As makeTe for the inverse rounds: ({0e}s, {09}s, {0d}s, {0b}s) with s = InvS(x).
constexpr WordTable makeTd(int rotations) {
  WordTable t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = kInvSbox[x];
    uint32_t w = (uint32_t{gfMul(s, 0x0e)} << 24) | (uint32_t{gfMul(s, 0x09)} << 16) |
                 (uint32_t{gfMul(s, 0x0d)} << 8) | uint32_t{gfMul(s, 0x0b)};
    for (int i = 0; i < rotations; ++i) w = rotr8(w);
    t[x] = w;
  }
  return t;
}

constexpr WordTable kTe0 = makeTe(0), kTe1 = makeTe(1), kTe2 = makeTe(2), kTe3 = makeTe(3);
constexpr WordTable kTd0 = makeTd(0), kTd1 = makeTd(1), kTd2 = makeTd(2), kTd3 = makeTd(3);

// Round constants of the key expansion, section 5.2: x^(i-1) in the first byte of Rcon[i].
constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

constexpr int kWordsPerBlock = 4;  // Nb
constexpr size_t kBlockBytes = Rijndael2::kBlockBytes;

inline uint32_t subWord(uint32_t w) {
  return (uint32_t{kSbox[byteOf(w, 24)]} << 24) | (uint32_t{kSbox[byteOf(w, 16)]} << 16) |
         (uint32_t{kSbox[byteOf(w, 8)]} << 8) | uint32_t{kSbox[byteOf(w, 0)]};
}

// InvMixColumns of one column, section 5.3.3.
inline uint32_t invMixColumn(uint32_t w) {
  const uint8_t a0 = byteOf(w, 24), a1 = byteOf(w, 16), a2 = byteOf(w, 8), a3 = byteOf(w, 0);
  auto row = [](uint8_t x, uint8_t y, uint8_t z, uint8_t t) {
    return static_cast<uint8_t>(gfMul(x, 0x0e) ^ gfMul(y, 0x0b) ^ gfMul(z, 0x0d) ^ gfMul(t, 0x09));
  };
  return (uint32_t{row(a0, a1, a2, a3)} << 24) | (uint32_t{row(a1, a2, a3, a0)} << 16) |
         (uint32_t{row(a2, a3, a0, a1)} << 8) | uint32_t{row(a3, a0, a1, a2)};
}

// ---- The block function behind one interface -------------------------------------------------
//
// An implementation expands a key into a schedule of its own layout (at most kMaxRoundKeyWords
// words) and runs the bulk ECB and CBC loops over whole blocks. The loops take whole runs of
// blocks, not single blocks, so that a hardware implementation can pipeline CBC decryption and
// ECB. `in` and `out` may be the same storage; CBC `chain` enters as the IV and leaves as the
// last ciphertext block.

struct AesImplementation {
  void (*expandKey)(const uint8_t* key, int rounds, bool forDecryption, uint32_t* schedule);
  void (*encryptEcb)(const uint32_t* schedule, int rounds, const uint8_t* in, uint8_t* out,
                     size_t nBlocks);
  void (*decryptEcb)(const uint32_t* schedule, int rounds, const uint8_t* in, uint8_t* out,
                     size_t nBlocks);
  void (*encryptCbc)(const uint32_t* schedule, int rounds, uint8_t* chain, const uint8_t* in,
                     uint8_t* out, size_t nBlocks);
  void (*decryptCbc)(const uint32_t* schedule, int rounds, uint8_t* chain, const uint8_t* in,
                     uint8_t* out, size_t nBlocks);
};

// -- Table-driven implementation. Schedule layout: FIPS-197 words w[0..4(Nr+1)-1]; for
// decryption, the equivalent inverse cipher's schedule of section 5.3.5 (round keys in reverse
// order, InvMixColumns applied to all but the first and last), so both directions run the same
// round structure.

void tableExpandKey(const uint8_t* key, int rounds, bool forDecryption, uint32_t* w) {
  const int nk = rounds - 6;  // key words: 4, 6 or 8
  const int totalWords = kWordsPerBlock * (rounds + 1);
  for (int i = 0; i < nk; ++i) w[i] = loadBe32(key + 4 * i);
  for (int i = nk; i < totalWords; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      temp = subWord((temp << 8) | (temp >> 24)) ^ (uint32_t{kRcon[i / nk - 1]} << 24);
    } else if (nk > 6 && i % nk == 4) {
      temp = subWord(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
  if (!forDecryption) return;
  // Reverse the order of the round keys, then InvMixColumns on rounds 1 .. Nr-1.
  for (int i = 0, j = totalWords - kWordsPerBlock; i < j;
       i += kWordsPerBlock, j -= kWordsPerBlock) {
    for (int k = 0; k < kWordsPerBlock; ++k) {
      const uint32_t t = w[i + k];
      w[i + k] = w[j + k];
      w[j + k] = t;
    }
  }
  for (int i = kWordsPerBlock; i < totalWords - kWordsPerBlock; ++i) w[i] = invMixColumn(w[i]);
}

// One block, section 5.1: AddRoundKey, Nr - 1 full rounds from the tables, and the last round
// (no MixColumns) from the S-box.
inline void tableEncryptBlock(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
  uint32_t s0 = loadBe32(in) ^ rk[0];
  uint32_t s1 = loadBe32(in + 4) ^ rk[1];
  uint32_t s2 = loadBe32(in + 8) ^ rk[2];
  uint32_t s3 = loadBe32(in + 12) ^ rk[3];
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    // ShiftRows: row i of output column c comes from input column c + i.
    const uint32_t t0 = kTe0[byteOf(s0, 24)] ^ kTe1[byteOf(s1, 16)] ^ kTe2[byteOf(s2, 8)] ^
                        kTe3[byteOf(s3, 0)] ^ rk[0];
    const uint32_t t1 = kTe0[byteOf(s1, 24)] ^ kTe1[byteOf(s2, 16)] ^ kTe2[byteOf(s3, 8)] ^
                        kTe3[byteOf(s0, 0)] ^ rk[1];
    const uint32_t t2 = kTe0[byteOf(s2, 24)] ^ kTe1[byteOf(s3, 16)] ^ kTe2[byteOf(s0, 8)] ^
                        kTe3[byteOf(s1, 0)] ^ rk[2];
    const uint32_t t3 = kTe0[byteOf(s3, 24)] ^ kTe1[byteOf(s0, 16)] ^ kTe2[byteOf(s1, 8)] ^
                        kTe3[byteOf(s2, 0)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (uint32_t{kSbox[byteOf(a, 24)]} << 24) | (uint32_t{kSbox[byteOf(b, 16)]} << 16) |
           (uint32_t{kSbox[byteOf(c, 8)]} << 8) | uint32_t{kSbox[byteOf(d, 0)]};
  };
  storeBe32(out, last(s0, s1, s2, s3) ^ rk[0]);
  storeBe32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
  storeBe32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
  storeBe32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

// The equivalent inverse cipher, section 5.3.5: InvShiftRows takes row i of column c from
// column c - i.
inline void tableDecryptBlock(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
  uint32_t s0 = loadBe32(in) ^ rk[0];
  uint32_t s1 = loadBe32(in + 4) ^ rk[1];
  uint32_t s2 = loadBe32(in + 8) ^ rk[2];
  uint32_t s3 = loadBe32(in + 12) ^ rk[3];
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    const uint32_t t0 = kTd0[byteOf(s0, 24)] ^ kTd1[byteOf(s3, 16)] ^ kTd2[byteOf(s2, 8)] ^
                        kTd3[byteOf(s1, 0)] ^ rk[0];
    const uint32_t t1 = kTd0[byteOf(s1, 24)] ^ kTd1[byteOf(s0, 16)] ^ kTd2[byteOf(s3, 8)] ^
                        kTd3[byteOf(s2, 0)] ^ rk[1];
    const uint32_t t2 = kTd0[byteOf(s2, 24)] ^ kTd1[byteOf(s1, 16)] ^ kTd2[byteOf(s0, 8)] ^
                        kTd3[byteOf(s3, 0)] ^ rk[2];
    const uint32_t t3 = kTd0[byteOf(s3, 24)] ^ kTd1[byteOf(s2, 16)] ^ kTd2[byteOf(s1, 8)] ^
                        kTd3[byteOf(s0, 0)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (uint32_t{kInvSbox[byteOf(a, 24)]} << 24) | (uint32_t{kInvSbox[byteOf(b, 16)]} << 16) |
           (uint32_t{kInvSbox[byteOf(c, 8)]} << 8) | uint32_t{kInvSbox[byteOf(d, 0)]};
  };
  storeBe32(out, last(s0, s3, s2, s1) ^ rk[0]);
  storeBe32(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
  storeBe32(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
  storeBe32(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

inline void xorBlock(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  for (size_t i = 0; i < kBlockBytes; ++i) dst[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

void tableEncryptEcb(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t n) {
  for (size_t b = 0; b < n; ++b)
    tableEncryptBlock(rk, rounds, in + b * kBlockBytes, out + b * kBlockBytes);
}

void tableDecryptEcb(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t n) {
  for (size_t b = 0; b < n; ++b)
    tableDecryptBlock(rk, rounds, in + b * kBlockBytes, out + b * kBlockBytes);
}

// C_k = E(P_k ^ C_(k-1)), C_0 = IV.
void tableEncryptCbc(const uint32_t* rk, int rounds, uint8_t* chain, const uint8_t* in,
                     uint8_t* out, size_t n) {
  uint8_t x[kBlockBytes];
  for (size_t b = 0; b < n; ++b) {
    xorBlock(x, in + b * kBlockBytes, chain);
    tableEncryptBlock(rk, rounds, x, chain);
    std::memcpy(out + b * kBlockBytes, chain, kBlockBytes);
  }
}

// P_k = D(C_k) ^ C_(k-1). The ciphertext block is saved before the output is written, so the
// transformation may run in place.
void tableDecryptCbc(const uint32_t* rk, int rounds, uint8_t* chain, const uint8_t* in,
                     uint8_t* out, size_t n) {
  uint8_t saved[kBlockBytes];
  uint8_t x[kBlockBytes];
  for (size_t b = 0; b < n; ++b) {
    std::memcpy(saved, in + b * kBlockBytes, kBlockBytes);
    tableDecryptBlock(rk, rounds, saved, x);
    xorBlock(out + b * kBlockBytes, x, chain);
    std::memcpy(chain, saved, kBlockBytes);
  }
}

constexpr AesImplementation kTableImplementation = {
    tableExpandKey, tableEncryptEcb, tableDecryptEcb, tableEncryptCbc, tableDecryptCbc};

// The implementation in use. A hardware one would be chosen here, once, from the CPU's features.
const AesImplementation& implementation() { return kTableImplementation; }

}  // namespace
}  // namespace qx

namespace qx {

namespace {

std::unique_ptr<DataBuffer> emptyBuffer() { return std::make_unique<DataBuffer>(); }

// A buffer's first 16 bytes as an IV; a shorter buffer counts as extended with zero bytes.
void ivFromBuffer(const DataBuffer& b, uint8_t iv[Rijndael2::kBlockBytes]) {
  std::memset(iv, 0, Rijndael2::kBlockBytes);
  const uint32_t n = b.getSize() < Rijndael2::kBlockBytes ? b.getSize() : Rijndael2::kBlockBytes;
  if (n != 0) std::memcpy(iv, b.getData(), n);
}

// Room kept beyond the data in the buffers the operations create: one padding block plus the 32
// spare bytes the callers may rely on.
constexpr uint32_t kSpareBytes = 32;
constexpr uint32_t kMaxBufferBytes = UINT32_MAX - Rijndael2::kBlockBytes - kSpareBytes;

}  // namespace

Rijndael2::Rijndael2() = default;

Rijndael2::~Rijndael2() { secureWipe(roundKeys_, sizeof roundKeys_); }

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
  rounds_ = 10 + 2 * keySizeCode_;  // Nr = Nk + 6 with Nk = 4, 6, 8 (FIPS-197 figure 4)
  implementation().expandKey(key, rounds_, direction == kDecrypt, roundKeys_);
  secureWipe(key, sizeof key);
  keyNotReady_ = 0;
}

size_t Rijndael2::processBlocks(int32_t direction, const uint8_t iv[16], const uint8_t* in,
                                uint8_t* out, size_t nBytes, uint8_t* chainOut) {
  if (keyNotReady_ != 0 || direction_ != direction) return 0;
  const size_t nBlocks = nBytes / kBlockBytes;
  const AesImplementation& impl = implementation();
  if (mode_ == kModeEcb) {
    if (nBlocks == 0) return 0;
    if (direction == kEncrypt) {
      impl.encryptEcb(roundKeys_, rounds_, in, out, nBlocks);
    } else {
      impl.decryptEcb(roundKeys_, rounds_, in, out, nBlocks);
    }
    return nBlocks;
  }
  uint8_t chain[kBlockBytes];
  std::memcpy(chain, iv, kBlockBytes);
  if (nBlocks != 0) {
    if (direction == kEncrypt) {
      impl.encryptCbc(roundKeys_, rounds_, chain, in, out, nBlocks);
    } else {
      impl.decryptCbc(roundKeys_, rounds_, chain, in, out, nBlocks);
    }
  }
  if (chainOut != nullptr) std::memcpy(chainOut, chain, kBlockBytes);
  return nBlocks;
}

std::unique_ptr<DataBuffer> Rijndael2::encryptFrom(const DataBuffer& plain, const uint8_t iv[16],
                                                   bool pad) {
  const uint32_t n = plain.getSize();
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
  if (processBlocks(kEncrypt, iv, out->getData(), out->getData(), len, nullptr) == 0) {
    return emptyBuffer();
  }
  return out;
}

std::unique_ptr<DataBuffer> Rijndael2::encryptBuffer(const DataBuffer& plain) {
  if (plain.getSize() == 0) return emptyBuffer();
  prepareSchedule(kEncrypt);
  return encryptFrom(plain, iv_, true);
}

std::unique_ptr<DataBuffer> Rijndael2::decryptBuffer(const DataBuffer& cipher) {
  const uint32_t n = cipher.getSize();
  if (n == 0) return emptyBuffer();
  prepareSchedule(kDecrypt);
  auto out = std::make_unique<DataBuffer>(n);
  out->setSize(n);
  if (processBlocks(kDecrypt, iv_, cipher.getData(), out->getData(), n, nullptr) == 0) {
    return emptyBuffer();
  }
  out->removePadding(paddingScheme_);
  return out;
}

bool Rijndael2::decryptInto(const DataBuffer& cipher, DataBuffer* out) {
  const uint32_t n = cipher.getSize();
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
  prepareSchedule(kEncrypt);
  return encryptFrom(plain, iv_, false);
}

std::unique_ptr<DataBuffer> Rijndael2::encryptNextPiece(const DataBuffer& plain,
                                                        const DataBuffer& iv) {
  uint8_t chain[kBlockBytes];
  ivFromBuffer(iv, chain);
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
    if (!into) out->release();
    return true;
  }
  prepareSchedule(direction);
  if (into) {
    // The caller's output must hold every block of the input: a smaller one would be overrun.
    if (!out->isConsistent() || out->capacity < in.capacity) return false;
  } else if (&in != out) {  // the same record is transformed in place
    if (!out->allocateBlocks(in.capacity)) return false;
  }
  const size_t nBlocks =
      processBlocks(direction, iv_, in.data, out->data, static_cast<size_t>(in.capacity), nullptr);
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
  if (d != nullptr) d->fillDescribed(CipherDescriptor::kAlgorithmAes, keyLengthBits());
}

void Rijndael2::configure(const CipherDescriptor& d) {
  setKeyLength(d.keyLengthBits);
  if (d.modeFlag == CipherDescriptor::kModeFlagEcb) {
    setModeEcb();
  } else {
    setModeCbc();
  }
}

}  // namespace qx
