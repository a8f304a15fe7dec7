// The table-driven AES engine (FIPS-197): four 256-entry word tables per direction, indexed by
// state bytes. Portable and always present; the fallback where the CPU has no AES instructions.
// CT: its cache footprint depends on key and data.
#include <array>
#include <cstring>

#include "crypto/aes_engine.h"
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
constexpr size_t kBlockBytes = 16;

inline uint32_t subWord(uint32_t w) {
  return (uint32_t{kSbox[byteOf(w, 24)]} << 24) | (uint32_t{kSbox[byteOf(w, 16)]} << 16) |
         (uint32_t{kSbox[byteOf(w, 8)]} << 8) | uint32_t{kSbox[byteOf(w, 0)]};
}

}  // namespace

void aesExpandKeyWords(const uint8_t* key, int rounds, uint32_t* w) {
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
}

namespace {

// InvMixColumns of one column, section 5.3.3. The decryption tables hold InvMixColumns of
// InvS(x) for each byte x, so looking them up at S(b) gives InvMixColumns of b itself.
inline uint32_t invMixColumn(uint32_t w) {
  return kTd0[kSbox[byteOf(w, 24)]] ^ kTd1[kSbox[byteOf(w, 16)]] ^ kTd2[kSbox[byteOf(w, 8)]] ^
         kTd3[kSbox[byteOf(w, 0)]];
}

// Schedule layout: the FIPS-197 words; for decryption, the equivalent inverse cipher's schedule
// of section 5.3.5 (round keys in reverse order, InvMixColumns applied to all but the first and
// last), so both directions run the same round structure.
void tableExpandKey(const uint8_t* key, int rounds, bool forDecryption, uint32_t* w) {
  aesExpandKeyWords(key, rounds, w);
  if (!forDecryption) return;
  const int totalWords = kWordsPerBlock * (rounds + 1);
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

constexpr AesEngine kTableEngine = {"table",         tableExpandKey,  tableEncryptEcb,
                                    tableDecryptEcb, tableEncryptCbc, tableDecryptCbc};

}  // namespace

const AesEngine& aesTableEngine() { return kTableEngine; }

}  // namespace qx
