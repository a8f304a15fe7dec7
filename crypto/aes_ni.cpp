// The AES engine on the x86 AES instructions (AES-NI), for 32- and 64-bit x86 with GCC or Clang.
// The functions are compiled for the AES instruction set through target attributes, so the rest
// of the program keeps the baseline instruction set; they run only after the CPU reported the
// instructions (CPUID leaf 1, ECX bit 25).
//
// Schedule layout: the round keys as 16-byte blocks in FIPS-197 byte order. For decryption, the
// equivalent inverse cipher's (FIPS-197 section 5.3.5): the encryption round keys in reverse
// order, InvMixColumns (AESIMC) applied to all but the first and last.
//
// Blocks that do not depend on each other (ECB both ways, CBC decryption) go through the rounds
// kLanes at a time, so the AES unit's pipeline stays full; CBC encryption is a chain and runs
// one block at a time.
#include "crypto/aes_engine.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define QX_HAVE_AESNI 1
#endif

#ifdef QX_HAVE_AESNI

#include <cpuid.h>
#include <immintrin.h>

#include "crypto/secure_memory.h"
#include "text/byte_order.h"

#define QX_AESNI_TARGET __attribute__((target("aes,sse2")))

namespace qx {
namespace {

constexpr int kMaxRoundKeys = kAesMaxScheduleWords / 4;

// Sixteen 128-bit registers on x86-64, eight on 32-bit x86: as many lanes as fit beside the
// round key being applied.
#ifdef __x86_64__
constexpr size_t kLanes = 8;
#else
constexpr size_t kLanes = 4;
#endif

QX_AESNI_TARGET inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
QX_AESNI_TARGET inline void store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

QX_AESNI_TARGET void niExpandKey(const uint8_t* key, int rounds, bool forDecryption,
                                 uint32_t* schedule) {
  uint32_t w[kAesMaxScheduleWords];
  aesExpandKeyWords(key, rounds, w);
  auto* out = reinterpret_cast<uint8_t*>(schedule);
  for (int i = 0; i < 4 * (rounds + 1); ++i) storeBe32(out + 4 * i, w[i]);
  secureWipe(w, sizeof w);
  if (!forDecryption) return;
  __m128i rk[kMaxRoundKeys];
  for (int i = 0; i <= rounds; ++i) rk[i] = load(out + 16 * i);
  store(out, rk[rounds]);
  for (int i = 1; i < rounds; ++i) store(out + 16 * i, _mm_aesimc_si128(rk[rounds - i]));
  store(out + 16 * rounds, rk[0]);
  secureWipe(rk, sizeof rk);
}

// The schedule in registers (the compiler keeps what fits).
struct RoundKeys {
  __m128i k[kMaxRoundKeys];
  QX_AESNI_TARGET RoundKeys(const uint32_t* schedule, int rounds) {
    auto* p = reinterpret_cast<const uint8_t*>(schedule);
    for (int i = 0; i <= rounds; ++i) k[i] = load(p + 16 * i);
  }
};

// One AES round and the last round, in the direction kDecrypt chooses.
template <bool kDecrypt>
QX_AESNI_TARGET inline __m128i aesRound(__m128i x, __m128i key) {
  if constexpr (kDecrypt) {
    return _mm_aesdec_si128(x, key);
  } else {
    return _mm_aesenc_si128(x, key);
  }
}

template <bool kDecrypt>
QX_AESNI_TARGET inline __m128i aesLastRound(__m128i x, __m128i key) {
  if constexpr (kDecrypt) {
    return _mm_aesdeclast_si128(x, key);
  } else {
    return _mm_aesenclast_si128(x, key);
  }
}

template <bool kDecrypt>
QX_AESNI_TARGET inline __m128i transformOne(const RoundKeys& rk, int rounds, __m128i x) {
  x = _mm_xor_si128(x, rk.k[0]);
  for (int r = 1; r < rounds; ++r) x = aesRound<kDecrypt>(x, rk.k[r]);
  return aesLastRound<kDecrypt>(x, rk.k[rounds]);
}

// kLanes blocks through the rounds side by side.
template <bool kDecrypt>
QX_AESNI_TARGET inline void transformLanes(const RoundKeys& rk, int rounds, __m128i* x) {
  for (size_t i = 0; i < kLanes; ++i) x[i] = _mm_xor_si128(x[i], rk.k[0]);
  for (int r = 1; r < rounds; ++r) {
    for (size_t i = 0; i < kLanes; ++i) x[i] = aesRound<kDecrypt>(x[i], rk.k[r]);
  }
  for (size_t i = 0; i < kLanes; ++i) x[i] = aesLastRound<kDecrypt>(x[i], rk.k[rounds]);
}

template <bool kDecrypt>
QX_AESNI_TARGET inline void transformEcb(const uint32_t* schedule, int rounds, const uint8_t* in,
                                         uint8_t* out, size_t n) {
  const RoundKeys rk(schedule, rounds);
  size_t b = 0;
  for (; b + kLanes <= n; b += kLanes) {
    __m128i x[kLanes];
    for (size_t i = 0; i < kLanes; ++i) x[i] = load(in + 16 * (b + i));
    transformLanes<kDecrypt>(rk, rounds, x);
    for (size_t i = 0; i < kLanes; ++i) store(out + 16 * (b + i), x[i]);
  }
  for (; b < n; ++b) store(out + 16 * b, transformOne<kDecrypt>(rk, rounds, load(in + 16 * b)));
}

QX_AESNI_TARGET void niEncryptEcb(const uint32_t* schedule, int rounds, const uint8_t* in,
                                  uint8_t* out, size_t n) {
  transformEcb<false>(schedule, rounds, in, out, n);
}

QX_AESNI_TARGET void niDecryptEcb(const uint32_t* schedule, int rounds, const uint8_t* in,
                                  uint8_t* out, size_t n) {
  transformEcb<true>(schedule, rounds, in, out, n);
}

// C_k = E(P_k ^ C_(k-1)), C_0 = IV.
QX_AESNI_TARGET void niEncryptCbc(const uint32_t* schedule, int rounds, uint8_t* chain,
                                  const uint8_t* in, uint8_t* out, size_t n) {
  const RoundKeys rk(schedule, rounds);
  __m128i c = load(chain);
  for (size_t b = 0; b < n; ++b) {
    c = transformOne<false>(rk, rounds, _mm_xor_si128(load(in + 16 * b), c));
    store(out + 16 * b, c);
  }
  store(chain, c);
}

// P_k = D(C_k) ^ C_(k-1). Every ciphertext block of a group is loaded before any output of the
// group is stored, so the transformation may run in place.
QX_AESNI_TARGET void niDecryptCbc(const uint32_t* schedule, int rounds, uint8_t* chain,
                                  const uint8_t* in, uint8_t* out, size_t n) {
  const RoundKeys rk(schedule, rounds);
  __m128i previous = load(chain);
  size_t b = 0;
  for (; b + kLanes <= n; b += kLanes) {
    __m128i c[kLanes], x[kLanes];
    for (size_t i = 0; i < kLanes; ++i) x[i] = c[i] = load(in + 16 * (b + i));
    transformLanes<true>(rk, rounds, x);
    store(out + 16 * b, _mm_xor_si128(x[0], previous));
    for (size_t i = 1; i < kLanes; ++i) store(out + 16 * (b + i), _mm_xor_si128(x[i], c[i - 1]));
    previous = c[kLanes - 1];
  }
  for (; b < n; ++b) {
    const __m128i c = load(in + 16 * b);
    store(out + 16 * b, _mm_xor_si128(transformOne<true>(rk, rounds, c), previous));
    previous = c;
  }
  store(chain, previous);
}

bool cpuHasAes() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & bit_AES) != 0 && (edx & bit_SSE2) != 0;
}

constexpr AesEngine kNiEngine = {"aes-ni",     niExpandKey,  niEncryptEcb,
                                 niDecryptEcb, niEncryptCbc, niDecryptCbc};

}  // namespace

const AesEngine* aesHardwareEngine() {
  static const bool present = cpuHasAes();
  return present ? &kNiEngine : nullptr;
}

}  // namespace qx

#else  // no AES instructions in this build

namespace qx {
const AesEngine* aesHardwareEngine() { return nullptr; }
}  // namespace qx

#endif
