#include "compress/inflate_fast.h"

#include <algorithm>
#include <cstring>

#include "text/byte_order.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define QX_INFLATE_BMI2 1
#endif

namespace qx::inflate {
namespace {

// Worst case of one iteration, in bits, after its refill: a litlen code with its extra bits
// (15 + 5) and a distance code with its extra bits (15 + 13), or three literals (3 x 15).
constexpr uint32_t kMaxMatchBits =
    kMaxCodeBits + kMaxLengthExtraBits + kMaxCodeBits + kMaxDistanceExtraBits;
static_assert(kMaxMatchBits <= kRefilledBits, "one refill must cover a whole match");
static_assert(3 * kMaxCodeBits <= kRefilledBits, "three literals per refill");
// The next litlen entry is looked up before an iteration ends and used after the next refill.
// A refill never changes bits already in the buffer, and a word load fills all 64 bits with
// stream bits, so the lookup is right when at least the primary bits of stream bits remain:
// after a match 64 - 48, after three literals 56 - 45 counted ones.
static_assert(64 - kMaxMatchBits >= kLitlenPrimaryBits &&
                  kRefilledBits - 3 * kMaxCodeBits >= kLitlenPrimaryBits,
              "the early lookup has its bits");
static_assert(3 * 16 <= kMatchStoreReach && kMaxMatchLength + 15 <= kMatchStoreReach,
              "the copies' stores stay within their reach");

// The entry layout the loop's masks rely on: the bit count and above it the invalid flag in the
// low six bits, nothing else in the low byte, the code bits in the five bits from
// kEntryCodeBitsShift and a flag above them.
static_assert(kEntryNumBitsMask < kEntryInvalid && kEntryInvalid < 64 && kEntryCodeBitsShift == 8 &&
                  kEntryCodeBitsMask == 0x1F && kEntryLiteral == 1u << (kEntryCodeBitsShift + 5),
              "entry layout");

#if defined(__GNUC__) || defined(__clang__)
#define QX_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define QX_ALWAYS_INLINE inline
#endif

// Copies 8 bytes as they are (a match copy: no byte order involved).
QX_ALWAYS_INLINE void copy8(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 8); }
QX_ALWAYS_INLINE void copy16(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 16); }

// Copies a match of `length` bytes (3..258) from `src`, `dist` bytes back in the output
// (1..32768), with the result of a byte-by-byte copy: an overlapping match repeats its pattern.
// Words are stored in order and each one is loaded after the stores it may read, so every byte
// read is already final. Stores reach up to kMatchStoreReach bytes past out.
// Requires: src = out - dist, or src[0, length) a region that out[0, length) does not touch.
QX_ALWAYS_INLINE void copyMatch(uint8_t* out, const uint8_t* src, uint32_t dist,
                                uint32_t length) {
  uint8_t* const end = out + length;
  if (dist >= 16) {
    // Most matches are short: three 16-byte pieces without a test, then one a step.
    copy16(out, src);
    copy16(out + 16, src + 16);
    copy16(out + 32, src + 32);
    if (length <= 48) return;
    out += 48;
    src += 48;
    do {
      copy16(out, src);
      out += 16;
      src += 16;
    } while (out < end);
  } else if (dist >= 8) {
    // Each word reads bytes at least 8 back, which earlier stores have made final.
    do {
      copy8(out, src);
      copy8(out + 8, src + 8);
      out += 16;
      src += 16;
    } while (out < end);
  } else if (dist == 1) {
    // A run of one byte.
    const uint64_t v = 0x0101010101010101u * *src;
    do {
      std::memcpy(out, &v, 8);
      std::memcpy(out + 8, &v, 8);
      out += 16;
    } while (out < end);
  } else {
    // Distances 2 to 7: each word's first `dist` bytes repeat the pattern; the rest is
    // overwritten by the next word.
    do {
      copy8(out, src);
      out += dist;
      src += dist;
    } while (out < end);
  }
}

// The low n bits of v (n < 64), portably.
struct PlainLowBits {
  static QX_ALWAYS_INLINE uint64_t low(uint64_t v, uint32_t n) { return lowBits(v, n); }
};

#if defined(QX_INFLATE_BMI2) && defined(__x86_64__)
// The same with BMI2's BZHI, for the loop compiled for BMI2. Written as one instruction of
// assembly: the compiler keeps the mask's constant in a register inside the loop and then does
// not form BZHI itself.
struct Bmi2LowBits {
  static QX_ALWAYS_INLINE uint64_t low(uint64_t v, uint32_t n) {
    uint64_t r;
    __asm__("bzhi %q2, %1, %0" : "=r"(r) : "r"(v), "r"(n));
    return r;
  }
};
#else
using Bmi2LowBits = PlainLowBits;
#endif

template <class Bits>
QX_ALWAYS_INLINE FastLoopEnd fastLoop(FastLoopState* s, const CodeTables& t) {
  // Locals for the hot state: the compiler keeps them in registers.
  const uint8_t* in = s->in;
  const uint8_t* const inFastEnd = s->inFastEnd;
  uint64_t bitBuf = s->bitBuf;
  uint32_t bitsLeft = s->bitsLeft;
  uint8_t* out = s->out;
  uint8_t* const outLimit = s->outLimit;
  uint8_t* const ring = s->ring;
  const uint32_t* const litlen = t.litlen;
  const uint32_t* const distance = t.distance;
  constexpr uint64_t litlenMask = (uint64_t{1} << kLitlenPrimaryBits) - 1;
  constexpr uint64_t distanceMask = (uint64_t{1} << kDistancePrimaryBits) - 1;
  FastLoopEnd result = FastLoopEnd::kLimit;

  // bitsLeft counts the valid bits in its low byte only (0 to 63): consuming subtracts a whole
  // entry, whose low byte is its bit count, and since an entry is consumed only when its bits are
  // there the low byte never borrows; the entry's other fields only change the bits above.
  auto refill = [&] {
    bitBuf |= loadLe64(in) << (bitsLeft & 63);
    in += 7 - ((bitsLeft >> 3) & 7);
    bitsLeft |= kRefilledBits;
  };
  // Consumes an entry's bits. The shift takes the entry's low six bits: its bit count and the
  // invalid flag, which is clear in every entry that is consumed, so the count needs no mask of
  // its own on the decoding chain (x86 shifts take the count modulo 64 anyway).
  auto consume = [&](uint32_t e) {
    bitBuf >>= (e & 63);
    bitsLeft -= e;
  };
  // Base + extra bits of a length or distance entry, from the bits as they were before the
  // entry was consumed. Such an entry has no flags, so the six bits from kEntryCodeBitsShift are
  // its code bits: the mask is the one x86 shifts apply anyway.
  auto valueOf = [](uint32_t e, uint64_t bits) {
    return entryValue(e) + static_cast<uint32_t>(Bits::low(bits, entryNumBits(e)) >>
                                                  ((e >> kEntryCodeBitsShift) & 63));
  };

  if (out < outLimit && in <= inFastEnd) refill();
  uint32_t e = litlen[bitBuf & litlenMask];  // looked up one step ahead
  while (out < outLimit && in <= inFastEnd) {
    refill();
    // The entry's bits are consumed before its kind is known, so the next lookup does not wait
    // for the test (an invalid entry ends decoding, whatever it did to the bits).
    uint64_t saved = bitBuf;
    consume(e);
    if (e & kEntryLiteral) {
      // A run of up to three literals; each next entry is looked up before the byte is stored.
      uint8_t literal = static_cast<uint8_t>(entryValue(e));
      e = litlen[bitBuf & litlenMask];
      *out++ = literal;
      if (e & kEntryLiteral) {
        consume(e);
        literal = static_cast<uint8_t>(entryValue(e));
        e = litlen[bitBuf & litlenMask];
        *out++ = literal;
        if (e & kEntryLiteral) {
          consume(e);
          literal = static_cast<uint8_t>(entryValue(e));
          e = litlen[bitBuf & litlenMask];
          *out++ = literal;
        }
      }
      continue;
    }
    if (e & kEntryExceptional) {
      if (e & kEntryLink) {
        e = litlen[entryValue(e) + lowBits(bitBuf, entryCodeBits(e))];
        saved = bitBuf;
        consume(e);
        if (e & kEntryLiteral) {
          *out++ = static_cast<uint8_t>(entryValue(e));
          e = litlen[bitBuf & litlenMask];
          continue;
        }
      }
      if (e & kEntryEndOfBlock) {
        result = FastLoopEnd::kEndOfBlock;
        break;
      }
      if (e & kEntryInvalid) {
        result = FastLoopEnd::kBadCode;
        break;
      }
    }
    const uint32_t length = valueOf(e, saved);

    uint32_t d = distance[bitBuf & distanceMask];
    if (d & kEntryExceptional) {
      if (d & kEntryLink) {
        consume(d);
        d = distance[entryValue(d) + lowBits(bitBuf, entryCodeBits(d))];
      }
      if (d & kEntryInvalid) {
        result = FastLoopEnd::kBadCode;
        break;
      }
    }
    const uint32_t dist = valueOf(d, bitBuf);
    consume(d);
    e = litlen[bitBuf & litlenMask];
    // While the ring's first half fills, a match may start in the second half: the source
    // position wraps without a branch (the ring's size is a power of two). Only a source that
    // runs on past the ring's end (or a match that runs past it) needs the careful copy.
    static_assert((kRingBytes & (kRingBytes - 1)) == 0, "ring size a power of two");
    const size_t pos = static_cast<size_t>(out - ring);  // below kRingBytes: out < outLimit
    const size_t from = (pos - dist) & (kRingBytes - 1);
    if (__builtin_expect(from + length > kRingBytes, 0)) {
      copyMatchInRing(ring, out, dist, length);
    } else {
      copyMatch(out, ring + from, dist, length);
    }
    out += length;
  }

  s->in = in;
  s->bitBuf = bitBuf;
  s->bitsLeft = bitsLeft & 0xFF;
  s->out = out;
  return result;
}

FastLoopEnd fastLoopBaseline(FastLoopState* s, const CodeTables& t) {
  return fastLoop<PlainLowBits>(s, t);
}

using FastLoopFunction = FastLoopEnd (*)(FastLoopState*, const CodeTables&);

#ifdef QX_INFLATE_BMI2
__attribute__((target("bmi2"))) FastLoopEnd fastLoopBmi2(FastLoopState* s, const CodeTables& t) {
  return fastLoop<Bmi2LowBits>(s, t);
}

FastLoopFunction chooseFastLoop() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const bool bmi2 = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_BMI2);
  return bmi2 ? fastLoopBmi2 : fastLoopBaseline;
}
#else
FastLoopFunction chooseFastLoop() { return fastLoopBaseline; }
#endif

}  // namespace

void copyMatchInRing(uint8_t* ring, uint8_t* out, uint32_t dist, uint32_t length) {
  const size_t pos = static_cast<size_t>(out - ring);
  if (pos >= dist) {
    copyMatch(out, out - dist, dist, length);
    return;
  }
  // The source starts in the ring's second half, which out (in the first half) cannot reach:
  // its part up to the ring's end is a plain copy. Word loads past the ring's end read the
  // overrun room; what they store past the part's end is overwritten next.
  const size_t from = pos + kRingBytes - dist;
  const uint32_t head = static_cast<uint32_t>(std::min<size_t>(length, kRingBytes - from));
  const uint8_t* src = ring + from;
  for (uint32_t done = 0; done < head; done += 16) copy16(out + done, src + done);
  // The rest continues at the ring's start, `dist` bytes before its destination (a rare case:
  // byte by byte, so that no store reaches further).
  for (size_t i = head; i < length; ++i) out[i] = ring[pos + i - dist];
}

FastLoopEnd runFastLoop(FastLoopState* s, const CodeTables& tables) {
  static const FastLoopFunction chosen = chooseFastLoop();
  return chosen(s, tables);
}

}  // namespace qx::inflate
