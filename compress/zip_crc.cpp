#include "compress/zip_crc.h"

#include <array>
#include <bit>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QX_CRC_HAVE_CLMUL 1
#else
#define QX_CRC_HAVE_CLMUL 0
#endif

#include "text/byte_order.h"

namespace qx {

namespace {

using Table = std::array<uint32_t, kZipCrcTableSize>;

// Least-significant-bit-first generator: byte i enters a zero register and is shifted out one
// bit at a time, the reflected polynomial XORed in whenever a 1 leaves.
constexpr Table makeLsbFirstTable() {
  Table t{};
  for (uint32_t i = 0; i < kZipCrcTableSize; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ kZipCrcPolynomial : r >> 1;
    t[i] = r;
  }
  return t;
}

constexpr uint32_t reflectBits(uint32_t v, int width) {
  uint32_t r = 0;
  for (int i = 0; i < width; ++i) r |= ((v >> i) & 1u) << (width - 1 - i);
  return r;
}

// Slicing tables: kSlices[k][i] is byte i advanced through k further zero bytes, so the bytes
// of a 16-byte block can be looked up independently and their contributions XORed together.
constexpr int kSliceCount = 16;
using SliceTables = std::array<Table, kSliceCount>;

constexpr SliceTables makeSliceTables() {
  SliceTables s{};
  s[0] = makeLsbFirstTable();
  for (int k = 1; k < kSliceCount; ++k)
    for (uint32_t i = 0; i < kZipCrcTableSize; ++i)
      s[k][i] = (s[k - 1][i] >> 8) ^ s[0][s[k - 1][i] & 0xFFu];
  return s;
}

constexpr SliceTables kSlices = makeSliceTables();

static_assert(kSlices[0][1] == 0x77073096u && kSlices[0][255] == 0x2D02EF8Du);

uint32_t updatePortable(uint32_t reg, const uint8_t* p, size_t n) {
  const auto& t = kSlices;
  constexpr size_t kBlock = 16;
  while (n >= kBlock) {
    const uint32_t w0 = loadLe32(p) ^ reg;
    const uint32_t w1 = loadLe32(p + 4);
    const uint32_t w2 = loadLe32(p + 8);
    const uint32_t w3 = loadLe32(p + 12);
    // Byte j of the block still has 15 - j bytes to travel, hence table 15 - j.
    reg = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
          t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
          t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
          t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    p += kBlock;
    n -= kBlock;
  }
  while (n--) reg = (reg >> 8) ^ t[0][(reg ^ *p++) & 0xFF];
  return reg;
}

#if QX_CRC_HAVE_CLMUL

// Folding with carry-less multiplication.
//
// Read as a polynomial over GF(2), the message's first bit (bit 0 of byte 0) is its highest
// coefficient, and the raw CRC register is message * x^32 mod P. A 16-byte block loaded
// little-endian into a 128-bit lane X therefore holds bit k <-> x^(127-k): its low 64-bit half
// is the upper part H and its high half the lower part L of X = H*x^64 + L, each read with
// bit i <-> x^(63-i).
//
// Moving X forward over D bits of message keeps its remainder: X*x^D = H*x^(64+D) + L*x^D
// (mod P). PCLMULQDQ of two such reflected 64-bit halves yields a 128-bit lane whose bit k
// stands for x^(126-k), one degree short of our reading, so each constant carries an extra 1/x:
// H is multiplied by (x^(63+D) mod P) and L by (x^(D-1) mod P). The remainders have degree < 32
// and sit reflected in bits 32..63 of their half, which keeps every product inside 128 bits.
// The folded lane is XORed into the block D bits further on.
//
// When all whole blocks are folded into one lane, that lane is congruent to the message
// consumed so far, so its 16 bytes run through the table method from a zero register, and the
// remaining tail bytes follow. The incoming register enters by XOR into the first four bytes:
// feeding bytes b0..b3 into register r equals feeding (b0..b3 ^ r) into a zero register.

// x^n mod P in reflected form (x^0 is the top bit).
constexpr uint32_t xPowModReflected(uint32_t n) {
  uint32_t r = 0x80000000u;
  while (n--) r = (r & 1u) ? (r >> 1) ^ kZipCrcPolynomial : r >> 1;
  return r;
}

constexpr uint64_t foldHigh(uint32_t distanceBits) {
  return static_cast<uint64_t>(xPowModReflected(63 + distanceBits)) << 32;
}
constexpr uint64_t foldLow(uint32_t distanceBits) {
  return static_cast<uint64_t>(xPowModReflected(distanceBits - 1)) << 32;
}

constexpr size_t kLane = 16;               // bytes in one 128-bit lane
constexpr size_t kLanes = 4;               // independent lanes in the main loop
constexpr size_t kStride = kLane * kLanes;  // bytes consumed per main-loop round
constexpr uint64_t kFold512High = foldHigh(kStride * 8), kFold512Low = foldLow(kStride * 8);
constexpr uint64_t kFold128High = foldHigh(kLane * 8), kFold128Low = foldLow(kLane * 8);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// REQUIRES: n >= kStride.
__attribute__((target("pclmul,sse2"))) uint32_t updateClmul(uint32_t reg, const uint8_t* p,
                                                            size_t n) {
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Low),
                                      static_cast<long long>(kFold512High));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Low),
                                      static_cast<long long>(kFold128High));

  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += kStride;
  n -= kStride;
  while (n >= kStride) {
    x0 = _mm_xor_si128(fold(x0, k512), load(p));
    x1 = _mm_xor_si128(fold(x1, k512), load(p + 16));
    x2 = _mm_xor_si128(fold(x2, k512), load(p + 32));
    x3 = _mm_xor_si128(fold(x3, k512), load(p + 48));
    p += kStride;
    n -= kStride;
  }
  __m128i x = _mm_xor_si128(fold(x0, k128), x1);
  x = _mm_xor_si128(fold(x, k128), x2);
  x = _mm_xor_si128(fold(x, k128), x3);
  while (n >= kLane) {
    x = _mm_xor_si128(fold(x, k128), load(p));
    p += kLane;
    n -= kLane;
  }
  alignas(16) uint8_t rest[kLane];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  return updatePortable(updatePortable(0, rest, kLane), p, n);
}

bool detectClmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

#endif  // QX_CRC_HAVE_CLMUL

// Most-significant-bit-first generator: the bit-reversed byte enters the top of the register,
// is shifted left through the unreflected polynomial, and the result is bit-reversed back.
Table makeMsbFirstTable() {
  Table t{};
  for (uint32_t i = 0; i < kZipCrcTableSize; ++i) {
    uint32_t r = reflectBits(i, 8) << 24;
    for (int bit = 0; bit < 8; ++bit)
      r = (r & 0x80000000u) ? (r << 1) ^ kZipCrcPolynomialMsbFirst : r << 1;
    t[i] = reflectBits(r, 32);
  }
  return t;
}

}  // namespace

// constinit: the values are computed by the compiler and stored in initialised data, so the
// zip cipher may use the table before any constructor has run.
constinit const std::array<uint32_t, kZipCrcTableSize> kZipCrcTable = makeLsbFirstTable();

const uint32_t* ZipCRC::table() {
  // A function-local static is built exactly once even when threads race to the first use.
  static const Table built = makeMsbFirstTable();
  return built.data();
}

ZipCRC::ZipCRC() { table(); }

ZipCRC::~ZipCRC() = default;

void ZipCRC::beginCrc() { running_ = kZipCrcPreset; }

void ZipCRC::moreData(const uint8_t* data, uint32_t n) {
  if (data == nullptr) return;
  running_ = updateRegister(running_, data, n);
}

uint32_t ZipCRC::endCrc() const { return ~running_; }

uint32_t ZipCRC::crcBuffer(const uint8_t* data, uint32_t n) const {
  if (data == nullptr || n == 0) return 0;
  return ~updateRegister(kZipCrcPreset, data, n);
}

bool ZipCRC::hasCarrylessMultiply() {
#if QX_CRC_HAVE_CLMUL
  static const bool present = detectClmul();
  return present;
#else
  return false;
#endif
}

uint32_t ZipCRC::updateRegisterPortable(uint32_t reg, const uint8_t* data, size_t n) {
  if (data == nullptr) return reg;
  return updatePortable(reg, data, n);
}

uint32_t ZipCRC::updateRegister(uint32_t reg, const uint8_t* data, size_t n) {
  if (data == nullptr) return reg;
#if QX_CRC_HAVE_CLMUL
  if (n >= kStride && hasCarrylessMultiply()) return updateClmul(reg, data, n);
#endif
  return updatePortable(reg, data, n);
}

}  // namespace qx
