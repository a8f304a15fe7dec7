#include "crypto/sha1.h"

#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "crypto/secure_memory.h"
#include "crypto/sha1_ni.h"
#include "text/byte_order.h"

namespace qx {

namespace {

// FIPS 180-4 section 5.3.1: initial chaining words.
constexpr uint32_t kInit[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
// Section 4.2.1: one constant per group of 20 steps.
constexpr uint32_t kK1 = 0x5A827999u, kK2 = 0x6ED9EBA1u, kK3 = 0x8F1BBCDCu, kK4 = 0xCA62C1D6u;

constexpr uint8_t kPadFirstByte = 0x80;

// The step functions of section 4.1.1, one for each group of 20 steps, in forms that need fewer
// operations:
//   Ch(b, c, d)  = (b & c) ^ (~b & d)            == (b & c) + (~b & d), the two terms never
//                                                   sharing a bit (one and-not with BMI)
//   Maj(b, c, d) = (b & c) ^ (b & d) ^ (c & d)   == (b & c) | (d & (b | c)): at least two of
//                                                   the three bits set
//   Parity       = b ^ c ^ d
enum class StepFunction { kCh, kParity, kMaj };

constexpr StepFunction functionOfStep(int t) {
  return t < 20   ? StepFunction::kCh
         : t < 40 ? StepFunction::kParity
         : t < 60 ? StepFunction::kMaj
                  : StepFunction::kParity;
}

constexpr uint32_t constantOfStep(int t) {
  return t < 20 ? kK1 : t < 40 ? kK2 : t < 60 ? kK3 : kK4;
}

template <StepFunction F>
[[gnu::always_inline]] inline uint32_t stepFunction(uint32_t b, uint32_t c, uint32_t d) {
  if constexpr (F == StepFunction::kCh) {
    return (b & c) + (~b & d);
  } else if constexpr (F == StepFunction::kMaj) {
    return (b & c) | (d & (b | c));
  } else {
    return b ^ c ^ d;
  }
}

template <int N>
using Index = std::integral_constant<int, N>;

// Step t: T = rotl5(a) + f(b, c, d) + e + K + W[t]; e = T; b = rotl30(b). The five working words
// stay where they are and their names rotate instead: step t's a is v[(5 - t) mod 5], its b the
// next one, and so on. input(Index<t>) gives K + W[t]. The terms that do not depend on a, the
// word the step before has just made, are added first, so that only the rotation and one
// addition wait for it.
template <int t, typename Input>
[[gnu::always_inline]] inline void step(uint32_t (&v)[5], Input& input) {
  constexpr int r = (5 - t % 5) % 5;
  uint32_t& a = v[r];
  uint32_t& b = v[(r + 1) % 5];
  uint32_t& c = v[(r + 2) % 5];
  uint32_t& d = v[(r + 3) % 5];
  uint32_t& e = v[(r + 4) % 5];
  const uint32_t f = stepFunction<functionOfStep(t)>(b, c, d);
  b = std::rotl(b, 30);
  e += input(Index<t>{}) + f;
  e += std::rotl(a, 5);
}

template <int t, typename Input, typename Hook>
[[gnu::always_inline]] inline void stepAfterHook(uint32_t (&v)[5], Input& input, Hook& hook) {
  if constexpr (t % 5 == 0) hook(Index<t / 5>{});
  step<t>(v, input);
}

template <typename Input, typename Hook, int... t>
[[gnu::always_inline]] inline void allSteps(uint32_t (&v)[5], Input& input, Hook& hook,
                                            std::integer_sequence<int, t...>) {
  (stepAfterHook<t>(v, input, hook), ...);
}

// Compresses one block into state: the 80 steps, then each chaining word plus the working word
// of its position. hook(Index<g>) runs before every fifth step (g from 0 to 15), so that
// independent work can be interleaved with the steps.
template <typename Input, typename Hook>
[[gnu::always_inline]] inline void rounds(uint32_t state[5], Input&& input, Hook&& hook) {
  uint32_t v[5] = {state[0], state[1], state[2], state[3], state[4]};
  allSteps(v, input, hook, std::make_integer_sequence<int, 80>{});
  for (int i = 0; i < 5; ++i) state[i] += v[i];
}

// Compresses one block given as its 16 message words; w is used as the schedule ring and is
// overwritten.
//
// The schedule is kept as a ring of 16 words (section 6.1.3's alternative method): step t of 16
// and above replaces W[t mod 16] by rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]).
[[gnu::always_inline]] inline void compressWords(uint32_t state[5], uint32_t w[16]) {
  rounds(
      state,
      [w]<int t>(Index<t>) {
        if constexpr (t >= 16) {
          w[t & 15] =
              std::rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
        }
        return constantOfStep(t) + w[t & 15];
      },
      [](auto) {});
}

#if defined(__SSE2__)
// The bulk road. The schedule of each block, with the step constants already added (wk[t] =
// W[t] + K), is computed four words at a time in vector registers, which takes it off the scalar
// units that the steps keep busy; and it is computed for the next block during the steps of the
// current one, so that its chain of vector operations runs in the steps' shadow.
//
// Four words W[t..t+3] from the sixteen before: every term but W[t+3]'s W[t] is known, so the
// vector computes rotl1(W[t-16..] ^ W[t-14..] ^ W[t-8..] ^ (W[t-3], W[t-2], W[t-1], 0)) and then
// folds rotl1(W[t]) into the last lane (rotation distributes over XOR).

inline __m128i rotl1x4(__m128i v) {
  return _mm_or_si128(_mm_slli_epi32(v, 1), _mm_srli_epi32(v, 31));
}

// Four big-endian words (section 3.1) from 16 bytes: swap the 16-bit halves of each word, then
// the bytes of each half.
inline __m128i loadBe32x4(const uint8_t* p) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
  return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

inline void storeWithConstant(uint32_t* wk, int t, __m128i v) {
  static constexpr uint32_t kConstants[4] = {kK1, kK2, kK3, kK4};
  const __m128i k = _mm_set1_epi32(static_cast<int>(kConstants[t / 20]));
  _mm_store_si128(reinterpret_cast<__m128i*>(wk + t), _mm_add_epi32(v, k));
}

// The schedule of one block in the making: the last sixteen words in four vectors.
struct VectorSchedule {
  __m128i v0, v1, v2, v3;

  // Part g (0 to 15) of the schedule of the block at p into wk: part 0 also loads the block's
  // own sixteen words; part g computes words 16 + 4g to 19 + 4g.
  inline void part(int g, const uint8_t* p, uint32_t* wk) {
    if (g == 0) {
      v0 = loadBe32x4(p);
      v1 = loadBe32x4(p + 16);
      v2 = loadBe32x4(p + 32);
      v3 = loadBe32x4(p + 48);
      storeWithConstant(wk, 0, v0);
      storeWithConstant(wk, 4, v1);
      storeWithConstant(wk, 8, v2);
      storeWithConstant(wk, 12, v3);
    }
    // W[t-14..t-11]: the high half of v0 and the low half of v1.
    const __m128i w14 =
        _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(v0), _mm_castsi128_pd(v1), 1));
    const __m128i w3 = _mm_srli_si128(v3, 4);  // W[t-3], W[t-2], W[t-1], 0
    __m128i x = rotl1x4(_mm_xor_si128(_mm_xor_si128(v0, w14), _mm_xor_si128(v2, w3)));
    x = _mm_xor_si128(x, rotl1x4(_mm_slli_si128(x, 12)));
    storeWithConstant(wk, 16 + 4 * g, x);
    v0 = v1;
    v1 = v2;
    v2 = v3;
    v3 = x;
  }
};

__attribute__((always_inline)) inline void compressBlocksVector(uint32_t state[5], const uint8_t* p,
                                                                size_t nBlocks) {
  if (nBlocks == 0) return;
  alignas(16) uint32_t wkBuffers[2][80];
  uint32_t* wk = wkBuffers[0];
  uint32_t* wkNext = wkBuffers[1];
  VectorSchedule schedule;
  for (int g = 0; g < 16; ++g) schedule.part(g, p, wk);
  for (; nBlocks != 0; --nBlocks, p += kSha1BlockSize) {
    // The last block computes a schedule again for itself: harmless, and no branch in the steps.
    const uint8_t* next = nBlocks > 1 ? p + kSha1BlockSize : p;
    // The steps read wk from memory; without this the compiler may keep some of it in vector
    // registers and move each word to the scalar side with two instructions.
    asm volatile("" ::: "memory");
    rounds(
        state, [wk]<int t>(Index<t>) { return wk[t]; },
        [&]<int g>(Index<g>) { schedule.part(g, next, wkNext); });
    uint32_t* done = wk;
    wk = wkNext;
    wkNext = done;
  }
  secureWipe(wkBuffers, sizeof wkBuffers);
  secureWipe(&schedule, sizeof schedule);
}

#if defined(__x86_64__) && !defined(__BMI2__)
// The bulk road and PBKDF2's iterations are compiled a second time for processors with BMI2 and
// AVX, where rotations do not overwrite their source (rorx) and vector instructions take a
// separate destination: that saves register copies in every step and every part of the
// schedule. Chosen once from the processor's features.
bool hasAvxBmi2() {
  static const bool present = __builtin_cpu_supports("avx") && __builtin_cpu_supports("bmi2");
  return present;
}

__attribute__((target("avx,bmi,bmi2"))) void compressBlocksAvxBmi2(uint32_t state[5],
                                                                   const uint8_t* p,
                                                                   size_t nBlocks) {
  compressBlocksVector(state, p, nBlocks);
}

void compressBlocksPlain(uint32_t state[5], const uint8_t* p, size_t nBlocks) {
  compressBlocksVector(state, p, nBlocks);
}

void compressBlocksPortable(uint32_t state[5], const uint8_t* p, size_t nBlocks) {
  if (hasAvxBmi2()) {
    compressBlocksAvxBmi2(state, p, nBlocks);
  } else {
    compressBlocksPlain(state, p, nBlocks);
  }
}
#else
void compressBlocksPortable(uint32_t state[5], const uint8_t* p, size_t nBlocks) {
  compressBlocksVector(state, p, nBlocks);
}
#endif
#else
// Compresses nBlocks consecutive 64-byte blocks; words are big-endian (section 3.1).
void compressBlocksPortable(uint32_t state[5], const uint8_t* p, size_t nBlocks) {
  uint32_t w[16];
  for (; nBlocks != 0; --nBlocks, p += kSha1BlockSize) {
    for (int i = 0; i < 16; ++i) w[i] = loadBe32(p + 4 * i);
    compressWords(state, w);
  }
  secureWipe(w, sizeof w);
}
#endif

bool gForcePortable = false;

bool shaExtensionsActive() { return !gForcePortable && sha1NiPresent(); }

// Compresses nBlocks consecutive 64-byte blocks.
void compressBlocks(uint32_t state[5], const uint8_t* p, size_t nBlocks) {
  if (shaExtensionsActive()) {
    sha1NiCompressBlocks(state, p, nBlocks);
  } else {
    compressBlocksPortable(state, p, nBlocks);
  }
}

void storeState(const uint32_t state[5], uint8_t digest[kSha1DigestSize]) {
  for (int i = 0; i < 5; ++i) storeBe32(digest + 4 * i, state[i]);
}

// The chaining words after one block of key ^ pad (the key zero-extended to a block).
void keyedStart(const uint8_t key[kSha1BlockSize], uint8_t pad, uint32_t start[5]) {
  uint8_t block[kSha1BlockSize];
  for (size_t i = 0; i < kSha1BlockSize; ++i) block[i] = static_cast<uint8_t>(key[i] ^ pad);
  std::memcpy(start, kInit, sizeof kInit);
  compressBlocks(start, block, 1);
  secureWipe(block, sizeof block);
}

// The 16 words of the one block that finishes a message of 64 + 20 bytes whose last 20 bytes
// are the five words `h`: h, the 0x80 byte, zeros, and the bit length (64 + 20) * 8. Both
// halves of an HMAC over a 20-byte message end with such a block.
constexpr uint32_t kTwoBlockMessageBits = (kSha1BlockSize + kSha1DigestSize) * 8;
inline void finalBlockOfDigest(const uint32_t h[5], uint32_t w[16]) {
  for (int i = 0; i < 5; ++i) w[i] = h[i];
  w[5] = uint32_t{kPadFirstByte} << 24;
  for (int i = 6; i < 15; ++i) w[i] = 0;
  w[15] = kTwoBlockMessageBits;
}

template <bool kShaExtensions>
[[gnu::always_inline]] inline void compressOneBlock(uint32_t state[5], uint32_t w[16]) {
  if constexpr (kShaExtensions) {
    sha1NiCompressWords(state, w);
  } else {
    compressWords(state, w);
  }
}

// PBKDF2's iterations after the first of one output block: count more U_j, each the HMAC of the
// one before under the key whose keyed states are inner and outer. u holds U_1 on entry and the
// last U on return; t accumulates the XOR of them all. w is scratch. kShaExtensions: compress
// with the processor's SHA instructions.
template <bool kShaExtensions = false>
[[gnu::always_inline]] inline void iterateHmacWords(const uint32_t inner[5],
                                                    const uint32_t outer[5], uint32_t count,
                                                    uint32_t u[5], uint32_t t[5], uint32_t w[16]) {
  for (uint32_t j = 0; j < count; ++j) {
    uint32_t h[5];
    std::memcpy(h, inner, sizeof h);
    finalBlockOfDigest(u, w);
    compressOneBlock<kShaExtensions>(h, w);
    std::memcpy(u, outer, sizeof h);
    finalBlockOfDigest(h, w);
    compressOneBlock<kShaExtensions>(u, w);
    for (int i = 0; i < 5; ++i) t[i] ^= u[i];
  }
}

#if defined(__x86_64__) && !defined(__BMI2__)
__attribute__((target("avx,bmi,bmi2"))) void iterateHmacAvxBmi2(const uint32_t inner[5],
                                                                const uint32_t outer[5],
                                                                uint32_t count, uint32_t u[5],
                                                                uint32_t t[5], uint32_t w[16]) {
  iterateHmacWords(inner, outer, count, u, t, w);
}

void iterateHmacPlain(const uint32_t inner[5], const uint32_t outer[5], uint32_t count,
                      uint32_t u[5], uint32_t t[5], uint32_t w[16]) {
  iterateHmacWords(inner, outer, count, u, t, w);
}

void iterateHmacPortable(const uint32_t inner[5], const uint32_t outer[5], uint32_t count,
                         uint32_t u[5], uint32_t t[5], uint32_t w[16]) {
  if (hasAvxBmi2()) {
    iterateHmacAvxBmi2(inner, outer, count, u, t, w);
  } else {
    iterateHmacPlain(inner, outer, count, u, t, w);
  }
}
#else
void iterateHmacPortable(const uint32_t inner[5], const uint32_t outer[5], uint32_t count,
                         uint32_t u[5], uint32_t t[5], uint32_t w[16]) {
  iterateHmacWords(inner, outer, count, u, t, w);
}
#endif

void iterateHmac(const uint32_t inner[5], const uint32_t outer[5], uint32_t count, uint32_t u[5],
                 uint32_t t[5], uint32_t w[16]) {
  if (shaExtensionsActive()) {
    iterateHmacWords<true>(inner, outer, count, u, t, w);
  } else {
    iterateHmacPortable(inner, outer, count, u, t, w);
  }
}

}  // namespace

void sha1ForcePortable(bool force) { gForcePortable = force; }

void sha1Init(Sha1Context* ctx) {
  std::memcpy(ctx->state, kInit, sizeof kInit);
  ctx->byteCount = 0;
}

void sha1Update(Sha1Context* ctx, const uint8_t* data, size_t nBytes) {
  if (nBytes == 0) return;
  size_t buffered = static_cast<size_t>(ctx->byteCount % kSha1BlockSize);
  ctx->byteCount += nBytes;
  if (buffered != 0) {
    const size_t take = kSha1BlockSize - buffered < nBytes ? kSha1BlockSize - buffered : nBytes;
    std::memcpy(ctx->buffer + buffered, data, take);
    data += take;
    nBytes -= take;
    if (buffered + take < kSha1BlockSize) return;
    compressBlocks(ctx->state, ctx->buffer, 1);
  }
  const size_t whole = nBytes / kSha1BlockSize;
  compressBlocks(ctx->state, data, whole);
  data += whole * kSha1BlockSize;
  nBytes -= whole * kSha1BlockSize;
  if (nBytes != 0) std::memcpy(ctx->buffer, data, nBytes);
}

void sha1Final(Sha1Context* ctx, uint8_t digest[kSha1DigestSize]) {
  const uint64_t bits = ctx->byteCount * 8;
  size_t buffered = static_cast<size_t>(ctx->byteCount % kSha1BlockSize);
  ctx->buffer[buffered++] = kPadFirstByte;
  if (buffered > kSha1BlockSize - kSha1LengthSize) {
    std::memset(ctx->buffer + buffered, 0, kSha1BlockSize - buffered);
    compressBlocks(ctx->state, ctx->buffer, 1);
    buffered = 0;
  }
  std::memset(ctx->buffer + buffered, 0, kSha1BlockSize - kSha1LengthSize - buffered);
  storeBe32(ctx->buffer + kSha1BlockSize - 8, static_cast<uint32_t>(bits >> 32));
  storeBe32(ctx->buffer + kSha1BlockSize - 4, static_cast<uint32_t>(bits));
  compressBlocks(ctx->state, ctx->buffer, 1);
  storeState(ctx->state, digest);
  secureWipe(ctx, sizeof *ctx);
}

void sha1Digest(const uint8_t* data, size_t nBytes, uint8_t digest[kSha1DigestSize]) {
  Sha1Context ctx;
  sha1Init(&ctx);
  sha1Update(&ctx, data, nBytes);
  sha1Final(&ctx, digest);
}

HmacSha1::~HmacSha1() {
  secureWipe(innerStart_, sizeof innerStart_);
  secureWipe(outerStart_, sizeof outerStart_);
  secureWipe(&inner_, sizeof inner_);
}

void HmacSha1::init(const uint8_t* key, size_t keyBytes) {
  uint8_t block[kSha1BlockSize] = {};
  if (keyBytes > kSha1BlockSize) {
    sha1Digest(key, keyBytes, block);
  } else if (keyBytes != 0) {
    std::memcpy(block, key, keyBytes);
  }
  keyedStart(block, kInnerPad, innerStart_);
  keyedStart(block, kOuterPad, outerStart_);
  secureWipe(block, sizeof block);
  restart();
}

void HmacSha1::restart() {
  std::memcpy(inner_.state, innerStart_, sizeof innerStart_);
  inner_.byteCount = kSha1BlockSize;
}

void HmacSha1::update(const uint8_t* data, size_t nBytes) { sha1Update(&inner_, data, nBytes); }

void HmacSha1::final(uint8_t mac[kSha1DigestSize]) {
  uint8_t innerDigest[kSha1DigestSize];
  sha1Final(&inner_, innerDigest);
  Sha1Context outer;
  std::memcpy(outer.state, outerStart_, sizeof outerStart_);
  outer.byteCount = kSha1BlockSize;
  sha1Update(&outer, innerDigest, sizeof innerDigest);
  sha1Final(&outer, mac);
  secureWipe(innerDigest, sizeof innerDigest);
  restart();
}

bool pbkdf2HmacSha1(const uint8_t* password, size_t passwordBytes, const uint8_t* salt,
                    size_t saltBytes, uint32_t iterations, uint8_t* out, size_t outBytes) {
  if (iterations == 0 || outBytes == 0 || out == nullptr) return false;
  if ((password == nullptr && passwordBytes != 0) || (salt == nullptr && saltBytes != 0)) {
    return false;
  }
  HmacSha1 prf;
  prf.init(password, passwordBytes);
  uint32_t w[16];
  uint32_t u[5];
  uint32_t t[5];
  // RFC 8018 section 5.2: T_i = U_1 ^ ... ^ U_c with U_1 = PRF(P, S || INT(i)) and
  // U_j = PRF(P, U_(j-1)). From U_2 on the message is one digest, so each iteration is exactly
  // two compressions from the precomputed keyed states.
  for (uint32_t blockIndex = 1; outBytes != 0; ++blockIndex) {
    uint8_t index[4];
    storeBe32(index, blockIndex);
    uint8_t first[kSha1DigestSize];
    prf.restart();
    prf.update(salt, saltBytes);
    prf.update(index, sizeof index);
    prf.final(first);
    for (int i = 0; i < 5; ++i) t[i] = u[i] = loadBe32(first + 4 * i);
    iterateHmac(prf.innerStart(), prf.outerStart(), iterations - 1, u, t, w);
    uint8_t block[kSha1DigestSize];
    storeState(t, block);
    const size_t take = outBytes < kSha1DigestSize ? outBytes : kSha1DigestSize;
    std::memcpy(out, block, take);
    out += take;
    outBytes -= take;
    secureWipe(block, sizeof block);
    secureWipe(first, sizeof first);
  }
  secureWipe(w, sizeof w);
  secureWipe(u, sizeof u);
  secureWipe(t, sizeof t);
  return true;
}

}  // namespace qx
