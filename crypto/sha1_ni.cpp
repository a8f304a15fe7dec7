// SHA-1 on the x86 SHA extensions, for 32- and 64-bit x86 with GCC or Clang. The functions are
// compiled for those instructions through target attributes, so the rest of the program keeps the
// baseline instruction set; they run only after the CPU reported the instructions (CPUID leaf 7,
// EBX bit 29).
//
// Register layout: ABCD holds the working words a, b, c, d in lanes 3 to 0; E holds e in lane 3.
// SHA1RNDS4 runs four steps with the step function and constant its immediate names (0 to 3 for
// steps 0-19, 20-39, 40-59, 60-79) on ABCD and E + W[t..t+3]; SHA1NEXTE computes the next four
// steps' e (rotl30 of the a four steps back) and adds it to their first message word. The
// message schedule for four words at a time is SHA1MSG1, an XOR and SHA1MSG2.
#include "crypto/sha1_ni.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))

#include <cpuid.h>
#include <immintrin.h>

#include <type_traits>
#include <utility>

namespace qx {
namespace {

template <int N>
using Index = std::integral_constant<int, N>;

// Steps 4g to 4g+3 of one block. The message words of group g (W[4g..4g+3], lane 3 the first)
// are in m[g mod 4]: groups 0 to 3 are the block's own, and the schedule makes group g+1 in
// group g (SHA1MSG2, from g = 3), after SHA1MSG1 (from g = 1) and the XOR (from g = 2) have
// prepared it, so that each instruction's result is used a few groups later. The two E
// registers alternate: the one group g uses was taken from ABCD before group g-1 ran.
template <int g>
__attribute__((target("sha,sse4.1"), always_inline)) inline void group(__m128i (&m)[4],
                                                                       __m128i& abcd,
                                                                       __m128i (&e)[2]) {
  constexpr int cur = g % 2, other = 1 - g % 2;
  if constexpr (g == 0) {
    e[cur] = _mm_add_epi32(e[cur], m[0]);
  } else {
    e[cur] = _mm_sha1nexte_epu32(e[cur], m[g % 4]);
  }
  e[other] = abcd;
  if constexpr (g >= 3 && g <= 18) m[(g + 1) % 4] = _mm_sha1msg2_epu32(m[(g + 1) % 4], m[g % 4]);
  abcd = _mm_sha1rnds4_epu32(abcd, e[cur], g / 5);
  if constexpr (g >= 1 && g <= 16) m[(g + 3) % 4] = _mm_sha1msg1_epu32(m[(g + 3) % 4], m[g % 4]);
  if constexpr (g >= 2 && g <= 17) m[(g + 2) % 4] = _mm_xor_si128(m[(g + 2) % 4], m[g % 4]);
}

template <int... g>
__attribute__((target("sha,sse4.1"), always_inline)) inline void allGroups(
    __m128i (&m)[4], __m128i& abcd, __m128i (&e)[2], std::integer_sequence<int, g...>) {
  (group<g>(m, abcd, e), ...);
}

// One block whose message words are in m. e0 has e in lane 3 and zeros below.
__attribute__((target("sha,sse4.1"), always_inline)) inline void compressBlock(__m128i (&m)[4],
                                                                               __m128i& abcd,
                                                                               __m128i& e0) {
  const __m128i abcdBefore = abcd, eBefore = e0;
  __m128i e[2] = {e0, _mm_setzero_si128()};
  allGroups(m, abcd, e, std::make_integer_sequence<int, 20>{});
  // Group 19 left the last a in e[0]: rotl30 of it is the block's final e.
  e0 = _mm_sha1nexte_epu32(e[0], eBefore);
  abcd = _mm_add_epi32(abcd, abcdBefore);
}

__attribute__((target("sha,sse4.1"))) inline __m128i loadState(const uint32_t state[5],
                                                               __m128i* e0) {
  *e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  return _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
}

__attribute__((target("sha,sse4.1"))) inline void storeState(__m128i abcd, __m128i e0,
                                                             uint32_t state[5]) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

bool cpuHasShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((ecx & bit_SSSE3) == 0 || (ecx & bit_SSE4_1) == 0) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & bit_SHA) != 0;
}

}  // namespace

bool sha1NiPresent() {
  static const bool present = cpuHasShaExtensions();
  return present;
}

__attribute__((target("sha,sse4.1"))) void sha1NiCompressBlocks(uint32_t state[5], const uint8_t* p,
                                                                size_t nBlocks) {
  // Big-endian words (FIPS 180-4 section 3.1): reversing all 16 bytes of a group puts W[t] in
  // lane 3 in the processor's order.
  const __m128i reverseBytes = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i e0;
  __m128i abcd = loadState(state, &e0);
  for (; nBlocks != 0; --nBlocks, p += 64) {
    __m128i m[4];
    for (int i = 0; i < 4; ++i) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                              reverseBytes);
    }
    compressBlock(m, abcd, e0);
  }
  storeState(abcd, e0, state);
}

__attribute__((target("sha,sse4.1"))) void sha1NiCompressWords(uint32_t state[5],
                                                               const uint32_t w[16]) {
  __m128i e0;
  __m128i abcd = loadState(state, &e0);
  __m128i m[4];
  for (int i = 0; i < 4; ++i) {
    m[i] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * i)), 0x1B);
  }
  compressBlock(m, abcd, e0);
  storeState(abcd, e0, state);
}

}  // namespace qx

#else  // no SHA extensions in this build

#include "text/fatal.h"

namespace qx {
bool sha1NiPresent() { return false; }
void sha1NiCompressBlocks(uint32_t*, const uint8_t*, size_t) {
  fatal("SHA-1: the SHA extensions' code is not in this build");
}
void sha1NiCompressWords(uint32_t*, const uint32_t*) {
  fatal("SHA-1: the SHA extensions' code is not in this build");
}
}  // namespace qx

#endif
