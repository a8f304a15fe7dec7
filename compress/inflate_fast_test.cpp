#include "compress/inflate_fast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qx::inflate {
namespace {

// The careful copy against a model that reads each byte from its logical place: `dist` bytes
// back in the output, where the output runs through the ring's second half, past its end into
// the overrun room, and continues at the ring's start. Every distance up to 40 and the longest
// ones, at positions around the ring's end and start, so that sources wrap from the second half
// to the start and copies run past the ring's end.
TEST(InflateFast, RingCopyRepeatsEveryPatternAcrossTheRingEnds) {
  struct Case {
    const char* name;
    uint32_t firstPos, lastPos;  // out = ring + pos
  };
  const Case cases[] = {{"past the ring's end", kRingBytes - 300, kRingBytes},
                        {"from the second half into the first", 0, 300}};
  std::vector<uint32_t> distances;
  for (uint32_t d = 1; d <= 40; ++d) distances.push_back(d);
  for (uint32_t d : {255u, 256u, 32767u, 32768u}) distances.push_back(d);
  for (const Case& c : cases) {
    for (uint32_t pos = c.firstPos; pos <= c.lastPos; pos += 7) {
      for (uint32_t dist : distances) {
        for (uint32_t length : {3u, 9u, 258u}) {
          SCOPED_TRACE(::testing::Message()
                       << c.name << " pos " << pos << " dist " << dist << " length " << length);
          std::vector<uint8_t> ring(kRingBytes + kFastOutputOverrun);
          for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<uint8_t>(i * 7 + i / 251);
          // Logical output: the bytes before pos as the ring holds them (wrapping back into the
          // second half), then the copy made byte by byte.
          auto logicalBefore = [&](uint32_t back) {  // the byte `back` bytes before pos
            return back <= pos ? ring[pos - back] : ring[pos + kRingBytes - back];
          };
          std::vector<uint8_t> expected;
          for (uint32_t i = 0; i < length; ++i) {
            expected.push_back(i < dist ? logicalBefore(dist - i) : expected[i - dist]);
          }
          copyMatchInRing(ring.data(), ring.data() + pos, dist, length);
          ASSERT_EQ(std::vector<uint8_t>(ring.begin() + pos, ring.begin() + pos + length),
                    expected);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qx::inflate
