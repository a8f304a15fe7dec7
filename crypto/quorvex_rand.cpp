#include "crypto/quorvex_rand.h"

#include <cmath>
#include <mutex>

#include "platform/platform.h"

namespace qx {
namespace {

// Everything both generators keep. Every instance of QuorvexRand works on this one state.
struct RandState {
  std::mutex mutex;
  uint32_t small = 1;  // the C library's state before any srand
  uint32_t table[QuorvexRand::kR250Size] = {};
  int j = 0;                       // next output position
  int k = QuorvexRand::kR250Lag;   // partner position, always j + 103 modulo 250
};

// Function-local static: initialised on first use, safely from any thread and whatever the
// order of static construction.
RandState& state() {
  static RandState s;
  return s;
}

// Constant-initialised, so usable from other translation units' static constructors.
std::once_flag gSeedOnce;

int smallNextLocked(RandState& s) {
  s.small = s.small * QuorvexRand::kSmallMultiplier + QuorvexRand::kSmallIncrement;
  return static_cast<int>((s.small >> 16) & QuorvexRand::kSmallMax);
}

// Fills the R250 table from the small generator, which the caller has just seeded.
void fillTableLocked(RandState& s) {
  s.j = 0;
  s.k = QuorvexRand::kR250Lag;
  for (int pos = QuorvexRand::kR250Size - 1; pos >= 0; --pos) {
    // Three 15-bit draws make one 32-bit word: bits 0-1 from c, 2-16 from a, 17-31 from b.
    uint32_t a = static_cast<uint32_t>(smallNextLocked(s));
    uint32_t b = static_cast<uint32_t>(smallNextLocked(s));
    uint32_t c = static_cast<uint32_t>(smallNextLocked(s));
    s.table[pos] = ((b << 15) + a) * 4 + (c % 4);
  }
  // Give the 32 words at 3, 10, ..., 220 a staircase of leading bits: word i has bit 31 - i set
  // and every bit above it clear. They are then linearly independent over GF(2), so the
  // register cannot fall into a subspace that misses some bit patterns.
  constexpr int kIndependentWords = 32;
  constexpr int kFirstPos = 3;
  constexpr int kStride = 7;
  for (int i = 0; i < kIndependentWords; ++i) {
    uint32_t top = uint32_t{1} << (31 - i);
    uint32_t& word = s.table[kFirstPos + kStride * i];
    word = (word & (top - 1)) | top;
  }
}

// Seeds both generators from the wall clock, once per process. Further constructions do not
// touch the state, so they never disturb a sequence someone has reseeded.
void seedFromClockOnce() {
  std::call_once(gSeedOnce, [] {
    RandState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.small = static_cast<uint32_t>(platform::wallClockSeconds());
    fillTableLocked(s);
  });
}

// The process's own instance: the generators are seeded before the main program runs.
const QuorvexRand gStartupInstance;

}  // namespace

QuorvexRand::QuorvexRand() { seedFromClockOnce(); }

QuorvexRand::~QuorvexRand() = default;

void QuorvexRand::reseed(uint32_t seed) {
  RandState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.small = seed;
  fillTableLocked(s);
}

uint32_t QuorvexRand::nextRandom32() {
  RandState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.table[s.j] ^= s.table[s.k];
  uint32_t result = s.table[s.j];
  s.j = (s.j + 1) % kR250Size;
  s.k = (s.k + 1) % kR250Size;
  return result;
}

uint32_t QuorvexRand::randomInRange(uint32_t lo, uint32_t hi) {
  if (lo == hi) return lo;
  int r = smallNext();
  // Scaled in floating point; the clamp happens before converting back, so a sum beyond 32 bits
  // (large lo and hi) gives hi instead of an undefined conversion.
  double v = static_cast<double>(lo) +
             std::floor(static_cast<double>(r) * static_cast<double>(hi) / (kSmallMax + 1.0));
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return static_cast<uint32_t>(v);
}

void QuorvexRand::smallSeed(uint32_t seed) {
  RandState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.small = seed;
}

int QuorvexRand::smallNext() {
  RandState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return smallNextLocked(s);
}

}  // namespace qx
