#include "crypto/quorvex_rand.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qx {
namespace {

// The classic C library generator's published first outputs after srand(1).
TEST(QuorvexRandTest, SmallGeneratorMatchesTheClassicRandSequence) {
  QuorvexRand::smallSeed(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
  for (int e : expected) EXPECT_EQ(QuorvexRand::smallNext(), e);
}

TEST(QuorvexRandTest, SameSeedSameSequences) {
  auto draw = [](uint32_t seed) {
    QuorvexRand::reseed(seed);
    std::vector<uint32_t> out;
    for (int i = 0; i < 600; ++i) {  // more than one trip round the table
      out.push_back(QuorvexRand::nextRandom32());
      if (i % 50 == 0) out.push_back(static_cast<uint32_t>(QuorvexRand::smallNext()));
    }
    return out;
  };
  std::vector<uint32_t> first = draw(0xC0FFEE);
  EXPECT_EQ(draw(0xC0FFEE), first);
  EXPECT_NE(draw(0xC0FFEF), first);
}

// Word at table position `pos` as the fill makes it from draws d (positions 249 down to 0, three
// draws each: bits 17-31 from the second, 2-16 from the first, 0-1 from the third).
uint32_t filledWord(const std::vector<uint32_t>& d, int pos) {
  size_t i = static_cast<size_t>(QuorvexRand::kR250Size - 1 - pos) * 3;
  return (d[i + 1] << 17) | (d[i] << 2) | (d[i + 2] & 3);
}

bool isStaircasePosition(int pos) { return pos >= 3 && pos <= 220 && (pos - 3) % 7 == 0; }

TEST(QuorvexRandTest, TableIsFilledFromTheSmallGenerator) {
  constexpr uint32_t kSeed = 987654321;
  constexpr int kDraws = QuorvexRand::kR250Size * 3;
  QuorvexRand::smallSeed(kSeed);
  std::vector<uint32_t> d;
  for (int i = 0; i <= kDraws; ++i) d.push_back(static_cast<uint32_t>(QuorvexRand::smallNext()));

  QuorvexRand::reseed(kSeed);
  std::vector<uint32_t> out;
  for (int i = 0; i < QuorvexRand::kR250Size; ++i) out.push_back(QuorvexRand::nextRandom32());
  EXPECT_EQ(static_cast<uint32_t>(QuorvexRand::smallNext()), d[kDraws])
      << "the fill takes exactly three draws per word";

  // Before the partner index wraps, each output is the XOR of two untouched words.
  for (int j = 0; j + QuorvexRand::kR250Lag < QuorvexRand::kR250Size; ++j) {
    if (isStaircasePosition(j) || isStaircasePosition(j + QuorvexRand::kR250Lag)) continue;
    SCOPED_TRACE(j);
    EXPECT_EQ(out[j], filledWord(d, j) ^ filledWord(d, j + QuorvexRand::kR250Lag));
  }
  // After it wraps, output j is word j XOR output j - 147, which exposes the words at the
  // staircase positions: word i (position 3 + 7i) has bit 31 - i set and nothing above it.
  const int wrap = QuorvexRand::kR250Size - QuorvexRand::kR250Lag;
  for (int i = 0; i < 32; ++i) {
    int pos = 3 + 7 * i;
    if (pos < wrap) continue;
    SCOPED_TRACE(pos);
    uint32_t word = out[pos] ^ out[pos - wrap];
    EXPECT_EQ(word >> (31 - i), 1u);
  }
}

TEST(QuorvexRandTest, RandomInRange) {
  QuorvexRand::smallSeed(1);
  EXPECT_EQ(QuorvexRand::randomInRange(7, 7), 7u);
  EXPECT_EQ(QuorvexRand::smallNext(), 41) << "equal bounds draw nothing";

  QuorvexRand::smallSeed(1);
  EXPECT_EQ(QuorvexRand::randomInRange(0, 35), 41u * 35u / 32768u);
  EXPECT_EQ(QuorvexRand::randomInRange(0, 35), 18467u * 35u / 32768u);

  QuorvexRand::smallSeed(42);
  bool sawTop = false;
  for (int i = 0; i < 20000; ++i) {
    uint32_t v = QuorvexRand::randomInRange(0, 35);
    ASSERT_LT(v, 35u);
    sawTop |= v == 34;
  }
  EXPECT_TRUE(sawTop);

  // With lo above 0 the scaled value can pass hi; it is clamped, also where lo + r * hi / 32768
  // leaves the 32-bit range.
  struct Case {
    uint32_t lo, hi;
  };
  const Case cases[] = {{10, 12}, {4000000000u, 4200000000u}, {0x80000000u, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lo);
    bool sawHi = false;
    for (int i = 0; i < 2000; ++i) {
      uint32_t v = QuorvexRand::randomInRange(c.lo, c.hi);
      ASSERT_GE(v, c.lo);
      ASSERT_LE(v, c.hi);
      sawHi |= v == c.hi;
    }
    EXPECT_TRUE(sawHi);
  }
}

TEST(QuorvexRandTest, LaterConstructionsLeaveTheStateAlone) {
  QuorvexRand::reseed(5);
  uint32_t expected = QuorvexRand::nextRandom32();
  QuorvexRand::reseed(5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([] { QuorvexRand r; });
  for (auto& th : threads) th.join();
  QuorvexRand local;
  EXPECT_EQ(QuorvexRand::nextRandom32(), expected);
}

}  // namespace
}  // namespace qx
