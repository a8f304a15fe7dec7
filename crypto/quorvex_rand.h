// QuorvexRand: the library's two process-wide random generators. Neither is cryptographically
// strong; the values serve uniqueness and variety only.
//
//  - The small generator: a 15-bit linear congruential generator with the behaviour of the
//    classic C library srand/rand (state = state * 214013 + 2531011, output bits 16..30). It
//    feeds random padding, temporary-name characters and the traditional zip header bytes.
//  - R250: a 250-word XOR shift register (lag 103) whose table is filled from the small
//    generator. It feeds the WinZip AES salt.
//
// The class has no data of its own; every instance works on the same process state. The first
// construction in the process seeds both generators from the wall clock (seconds since 1970);
// the library holds one instance constructed at start-up. Construction is safe from several
// threads at once, and each operation on the state is serialised, so concurrent callers never
// race (the order in which they draw is then theirs to arrange).
#pragma once

#include <cstdint>

namespace qx {

class QuorvexRand {
 public:
  // The first construction in the process seeds from platform::wallClockSeconds() and fills
  // the R250 table; later constructions do nothing.
  QuorvexRand();
  // Changes no state.
  virtual ~QuorvexRand();

  // Seeds the small generator with `seed` and refills the R250 table from it.
  static void reseed(uint32_t seed);
  // The next R250 output.
  static uint32_t nextRandom32();
  // lo when lo == hi (without drawing). Otherwise lo + floor(smallNext() * hi / 32768), clamped
  // to [lo, hi]. With lo = 0 the result is below hi: (0, 35) gives 0..34. With lo > 0 values
  // beyond hi are clamped to hi, which then comes out more often than the others.
  static uint32_t randomInRange(uint32_t lo, uint32_t hi);
  // Sets the small generator's state.
  static void smallSeed(uint32_t seed);
  // Advances the small generator; returns 0..32767.
  static int smallNext();

  static constexpr uint32_t kSmallMultiplier = 214013;
  static constexpr uint32_t kSmallIncrement = 2531011;
  static constexpr int kSmallMax = 32767;
  static constexpr int kR250Size = 250;
  static constexpr int kR250Lag = 103;
};

}  // namespace qx
