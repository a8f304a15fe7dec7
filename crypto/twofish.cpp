#include "crypto/twofish.h"

#include <array>
#include <bit>
#include <cstring>

#include "text/byte_order.h"

namespace qx {

namespace {

// ---- Fixed tables, built at compile time from the paper's definitions ---------------------------

// Section 4.3.5: the 4-bit permutations t0..t3 of q0 and of q1.
constexpr uint8_t kQ0Nibbles[4][16] = {
    {0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
    {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
    {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
    {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}};
constexpr uint8_t kQ1Nibbles[4][16] = {
    {0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
    {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
    {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
    {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}};

constexpr uint8_t ror4(uint8_t x, int n) {
  return static_cast<uint8_t>(((x >> n) | (x << (4 - n))) & 0xF);
}

// Section 4.3.5: a byte split into nibbles, two rounds of mixing and nibble permutation.
constexpr std::array<uint8_t, 256> makeQ(const uint8_t (&t)[4][16]) {
  std::array<uint8_t, 256> q{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t a0 = static_cast<uint8_t>(x >> 4), b0 = static_cast<uint8_t>(x & 0xF);
    const uint8_t a1 = a0 ^ b0;
    const uint8_t b1 = static_cast<uint8_t>(a0 ^ ror4(b0, 1) ^ ((8 * a0) & 0xF));
    const uint8_t a2 = t[0][a1], b2 = t[1][b1];
    const uint8_t a3 = a2 ^ b2;
    const uint8_t b3 = static_cast<uint8_t>(a2 ^ ror4(b2, 1) ^ ((8 * a2) & 0xF));
    const uint8_t a4 = t[2][a3], b4 = t[3][b3];
    q[x] = static_cast<uint8_t>(16 * b4 + a4);
  }
  return q;
}

constexpr std::array<uint8_t, 256> kQ0 = makeQ(kQ0Nibbles);
constexpr std::array<uint8_t, 256> kQ1 = makeQ(kQ1Nibbles);
static_assert(kQ0[0] == 0xA9 && kQ1[0] == 0x75, "q permutations");

// Multiplication in GF(2^8) modulo the given polynomial (x^8 term included).
constexpr uint8_t gfMul(uint8_t a, uint8_t b, uint32_t poly) {
  uint32_t product = 0, x = a;
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
  }
  return static_cast<uint8_t>(product);
}

// Section 4.2: the MDS matrix over GF(2^8) modulo x^8 + x^6 + x^5 + x^3 + 1.
constexpr uint32_t kMdsPoly = 0x169;
constexpr uint8_t kMds[4][4] = {{0x01, 0xEF, 0x5B, 0x5B},
                                {0x5B, 0xEF, 0xEF, 0x01},
                                {0xEF, 0x5B, 0x01, 0xEF},
                                {0xEF, 0x01, 0xEF, 0x5B}};
// Section 4.3: the Reed-Solomon matrix over GF(2^8) modulo x^8 + x^6 + x^3 + x^2 + 1.
constexpr uint32_t kRsPoly = 0x14D;
constexpr uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Column j of the MDS matrix times byte y, as a word (row 0 in the low byte).
constexpr uint32_t mdsColumn(int j, uint8_t y) {
  uint32_t w = 0;
  for (int row = 0; row < 4; ++row) w |= uint32_t{gfMul(kMds[row][j], y, kMdsPoly)} << (8 * row);
  return w;
}

using ColumnTable = std::array<uint32_t, 256>;
constexpr ColumnTable makeMdsTable(int j) {
  ColumnTable t{};
  for (int y = 0; y < 256; ++y) t[y] = mdsColumn(j, static_cast<uint8_t>(y));
  return t;
}
constexpr ColumnTable kMdsTables[4] = {makeMdsTable(0), makeMdsTable(1), makeMdsTable(2),
                                       makeMdsTable(3)};

// ---- The function h (section 4.3.2) ------------------------------------------------------------
//
// Byte j of the input passes through a chain of q permutations with key bytes XORed in between;
// which permutation stands at each place depends on j. From the inside out: (k = 4 only) stage
// 3, (k >= 3) stage 2, then stages 1, 0 and a final permutation, where key word L[i] is XORed
// after stage i. The MDS matrix then mixes the four results.

using QTable = std::array<uint8_t, 256>;
constexpr const QTable* kStage3[4] = {&kQ1, &kQ0, &kQ0, &kQ1};
constexpr const QTable* kStage2[4] = {&kQ1, &kQ1, &kQ0, &kQ0};
constexpr const QTable* kStage1[4] = {&kQ0, &kQ1, &kQ0, &kQ1};
constexpr const QTable* kStage0[4] = {&kQ0, &kQ0, &kQ1, &kQ1};
constexpr const QTable* kFinal[4] = {&kQ1, &kQ0, &kQ1, &kQ0};

inline uint8_t byteOf(uint32_t w, int j) { return static_cast<uint8_t>(w >> (8 * j)); }

// Byte j of h before the MDS matrix, for input byte x and key words l[0..k-1].
uint8_t hByte(int j, uint8_t y, const uint32_t* l, int k) {
  if (k == 4) y = (*kStage3[j])[y] ^ byteOf(l[3], j);
  if (k >= 3) y = (*kStage2[j])[y] ^ byteOf(l[2], j);
  y = (*kStage1[j])[y] ^ byteOf(l[1], j);
  y = (*kStage0[j])[y] ^ byteOf(l[0], j);
  return (*kFinal[j])[y];
}

uint32_t h(uint32_t x, const uint32_t* l, int k) {
  uint32_t z = 0;
  for (int j = 0; j < 4; ++j) z ^= kMdsTables[j][hByte(j, byteOf(x, j), l, k)];
  return z;
}

// g(X) = h(X, S) through the key-dependent tables.
inline uint32_t g(const TwoFish::Schedule& s, uint32_t x) {
  return s.sbox[0][byteOf(x, 0)] ^ s.sbox[1][byteOf(x, 1)] ^ s.sbox[2][byteOf(x, 2)] ^
         s.sbox[3][byteOf(x, 3)];
}

constexpr size_t kMaxKeyBytes = 64;
constexpr size_t kSpareBytes = 32;
constexpr uint32_t kMaxBufferBytes = UINT32_MAX - 2 * TwoFish::kBlockBytes - kSpareBytes;

std::unique_ptr<DataBuffer> emptyBuffer() { return std::make_unique<DataBuffer>(); }

}  // namespace

void TwoFish::expandKey(const uint8_t* key, size_t keyBytes, Schedule* s) {
  const int k = static_cast<int>(keyBytes / 8);  // 64-bit key words: 2, 3 or 4
  uint32_t even[4], odd[4], sKey[4];
  for (int i = 0; i < k; ++i) {
    even[i] = loadLe32(key + 8 * i);
    odd[i] = loadLe32(key + 8 * i + 4);
    // S_i = RS times the eight key bytes 8i..8i+7; the words are used in reverse order.
    uint32_t w = 0;
    for (int row = 0; row < 4; ++row) {
      uint8_t acc = 0;
      for (int c = 0; c < 8; ++c) acc ^= gfMul(kRs[row][c], key[8 * i + c], kRsPoly);
      w |= uint32_t{acc} << (8 * row);
    }
    sKey[k - 1 - i] = w;
  }
  // Section 4.3.7: K_2i = A_i + B_i, K_2i+1 = rotl9(A_i + 2 B_i), with A_i = h(2i rho, Me) and
  // B_i = rotl8(h((2i + 1) rho, Mo)), rho = 0x01010101.
  constexpr uint32_t kRho = 0x01010101u;
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t a = h(2 * i * kRho, even, k);
    const uint32_t b = std::rotl(h((2 * i + 1) * kRho, odd, k), 8);
    s->subkeys[2 * i] = a + b;
    s->subkeys[2 * i + 1] = std::rotl(a + 2 * b, 9);
  }
  for (int j = 0; j < 4; ++j) {
    for (int x = 0; x < 256; ++x) {
      s->sbox[j][x] = kMdsTables[j][hByte(j, static_cast<uint8_t>(x), sKey, k)];
    }
  }
  secureWipe(even, sizeof even);
  secureWipe(odd, sizeof odd);
  secureWipe(sKey, sizeof sKey);
}

// Section 4.1: input whitening, sixteen rounds of F (written two at a time, so the halves
// trade places by name instead of by value), output whitening with the last swap undone.
void TwoFish::encryptBlock(const Schedule& s, const uint8_t* in, uint8_t* out) {
  const uint32_t* k = s.subkeys;
  uint32_t r0 = loadLe32(in) ^ k[0], r1 = loadLe32(in + 4) ^ k[1];
  uint32_t r2 = loadLe32(in + 8) ^ k[2], r3 = loadLe32(in + 12) ^ k[3];
  for (int r = 0; r < kRounds; r += 2) {
    uint32_t t0 = g(s, r0), t1 = g(s, std::rotl(r1, 8));
    r2 = std::rotr(r2 ^ (t0 + t1 + k[2 * r + 8]), 1);
    r3 = std::rotl(r3, 1) ^ (t0 + 2 * t1 + k[2 * r + 9]);
    t0 = g(s, r2);
    t1 = g(s, std::rotl(r3, 8));
    r0 = std::rotr(r0 ^ (t0 + t1 + k[2 * r + 10]), 1);
    r1 = std::rotl(r1, 1) ^ (t0 + 2 * t1 + k[2 * r + 11]);
  }
  storeLe32(out, r2 ^ k[4]);
  storeLe32(out + 4, r3 ^ k[5]);
  storeLe32(out + 8, r0 ^ k[6]);
  storeLe32(out + 12, r1 ^ k[7]);
}

void TwoFish::decryptBlock(const Schedule& s, const uint8_t* in, uint8_t* out) {
  const uint32_t* k = s.subkeys;
  uint32_t r2 = loadLe32(in) ^ k[4], r3 = loadLe32(in + 4) ^ k[5];
  uint32_t r0 = loadLe32(in + 8) ^ k[6], r1 = loadLe32(in + 12) ^ k[7];
  for (int r = kRounds - 2; r >= 0; r -= 2) {
    uint32_t t0 = g(s, r2), t1 = g(s, std::rotl(r3, 8));
    r0 = std::rotl(r0, 1) ^ (t0 + t1 + k[2 * r + 10]);
    r1 = std::rotr(r1 ^ (t0 + 2 * t1 + k[2 * r + 11]), 1);
    t0 = g(s, r0);
    t1 = g(s, std::rotl(r1, 8));
    r2 = std::rotl(r2, 1) ^ (t0 + t1 + k[2 * r + 8]);
    r3 = std::rotr(r3 ^ (t0 + 2 * t1 + k[2 * r + 9]), 1);
  }
  storeLe32(out, r0 ^ k[0]);
  storeLe32(out + 4, r1 ^ k[1]);
  storeLe32(out + 8, r2 ^ k[2]);
  storeLe32(out + 12, r3 ^ k[3]);
}

TwoFish::TwoFish() { std::memcpy(iv_, kDefaultIv, sizeof iv_); }

TwoFish::~TwoFish() = default;

bool TwoFish::setModeEcb() {
  mode_ = kModeEcb;
  return true;
}

bool TwoFish::setModeCbc() {
  mode_ = kModeCbc;
  return true;
}

bool TwoFish::setModeExtra1() { return false; }
bool TwoFish::setModeExtra2() { return false; }

int32_t TwoFish::setKeyLength(int32_t bits) {
  keyLengthBits_ = bits > 192 ? 256 : bits > 128 ? 192 : 128;
  return keyLengthBits_;
}

void TwoFish::process(bool encrypt, uint8_t* data, size_t nBlocks) {
  uint8_t key[kMaxKeyBytes] = {};
  const uint32_t have = keyBytes_.getSize();
  const uint32_t n = have < kMaxKeyBytes ? have : static_cast<uint32_t>(kMaxKeyBytes);
  if (n != 0) std::memcpy(key, keyBytes_.getData(), n);
  auto schedule = std::make_unique<Schedule>();
  expandKey(key, static_cast<size_t>(keyLengthBits_) / 8, schedule.get());
  secureWipe(key, sizeof key);

  uint8_t chain[kBlockBytes];
  std::memcpy(chain, iv_, sizeof chain);
  for (size_t b = 0; b < nBlocks; ++b, data += kBlockBytes) {
    if (mode_ == kModeEcb) {
      if (encrypt) {
        encryptBlock(*schedule, data, data);
      } else {
        decryptBlock(*schedule, data, data);
      }
    } else if (encrypt) {  // C_k = E(P_k ^ C_(k-1))
      for (int i = 0; i < kBlockBytes; ++i) data[i] ^= chain[i];
      encryptBlock(*schedule, data, data);
      std::memcpy(chain, data, sizeof chain);
    } else {  // P_k = D(C_k) ^ C_(k-1)
      uint8_t saved[kBlockBytes];
      std::memcpy(saved, data, sizeof saved);
      decryptBlock(*schedule, data, data);
      for (int i = 0; i < kBlockBytes; ++i) data[i] ^= chain[i];
      std::memcpy(chain, saved, sizeof chain);
    }
  }
  secureWipe(schedule.get(), sizeof(Schedule));
}

std::unique_ptr<DataBuffer> TwoFish::transformCopy(bool encrypt, const DataBuffer& in) {
  const uint32_t n = in.getSize();
  if (n == 0 || n > kMaxBufferBytes) return emptyBuffer();
  // Zero-filled room for the padding block or the completion of a partial last block.
  auto out = std::make_unique<DataBuffer>(n + kBlockBytes + kSpareBytes);
  std::memset(out->getData(), 0, out->getCapacity());
  out->append(in.getData(), n);
  if (encrypt) out->appendPadding(kPaddingPkcs7);
  const size_t nBlocks = (out->getSize() + kBlockBytes - 1) / kBlockBytes;
  process(encrypt, out->getData(), nBlocks);
  if (!encrypt) out->removePadding(kPaddingPkcs7);
  return out;
}

std::unique_ptr<DataBuffer> TwoFish::encryptBuffer(const DataBuffer& plain) {
  return transformCopy(true, plain);
}

std::unique_ptr<DataBuffer> TwoFish::decryptBuffer(const DataBuffer& cipher) {
  return transformCopy(false, cipher);
}

bool TwoFish::blocksOperation(bool encrypt, const BlockBuffer& in, BlockBuffer* out, bool into) {
  switch (prepareBlocksOutput(in, out, into)) {
    case BlocksFront::kRefused:
      return false;
    case BlocksFront::kDone:
      return true;
    case BlocksFront::kProceed:
      break;
  }
  process(encrypt, out->data, static_cast<size_t>(in.capacity) / kBlockBytes);
  out->length = in.length;
  return true;
}

bool TwoFish::encryptBlocks(const BlockBuffer& in, BlockBuffer* out) {
  return blocksOperation(true, in, out, false);
}

bool TwoFish::decryptBlocks(const BlockBuffer& in, BlockBuffer* out) {
  return blocksOperation(false, in, out, false);
}

bool TwoFish::encryptBlocksInto(const BlockBuffer& in, BlockBuffer* out) {
  return blocksOperation(true, in, out, true);
}

bool TwoFish::decryptBlocksInto(const BlockBuffer& in, BlockBuffer* out) {
  return blocksOperation(false, in, out, true);
}

void TwoFish::describe(CipherDescriptor* d) {
  if (d != nullptr) d->fillDescribed(CipherDescriptor::kAlgorithmTwofish, keyLengthBits_);
}

void TwoFish::configure(const CipherDescriptor& d) {
  setKeyLength(d.keyLengthBits);
  if (d.modeFlag == CipherDescriptor::kModeFlagEcb) {
    setModeEcb();
  } else {
    setModeCbc();
  }
}

}  // namespace qx
