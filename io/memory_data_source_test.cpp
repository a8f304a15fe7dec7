/*
 * Checks MemoryDataSource's copying reads, its in-place whole-block read and its 4-byte search,
 * including the position and counters each leaves behind.
 */
#include "io/memory_data_source.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(MemoryDataSource, DeliversTheRestThenAnswersFalseAtTheEnd) {
  const std::string data = "abcdefgh";
  MemoryDataSource src;
  src.setSourceData(data.data(), static_cast<uint32_t>(data.size()));
  char buf[8] = {};
  uint32_t n = 0;
  ASSERT_TRUE(src.readSource(buf, 5, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "abcde");
  ASSERT_TRUE(src.readSource(buf, 5, &n, nullptr));  // only 3 remain
  EXPECT_EQ(std::string(buf, n), "fgh");
  EXPECT_TRUE(src.endOfStream());
  n = 99;
  // n is preset to 99 so the test shows readSource clears it to 0 at the end of the data.
  EXPECT_FALSE(src.readSource(buf, 5, &n, nullptr));
  EXPECT_EQ(n, 0u);
  // 5 + 3 bytes from the two successful reads.
  EXPECT_EQ(src.bytesDelivered(), 8u);
  EXPECT_FALSE(src.seekTo(0, nullptr));  // memory sources only move forward

  // A new block starts at its beginning; the delivered total carries on.
  src.setSourceData(data.data() + 2, 3);
  EXPECT_FALSE(src.endOfStream());
  ASSERT_TRUE(src.readSource(buf, 8, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "cde");
  // The 8 earlier bytes plus these 3, because setSourceData does not reset the delivered total.
  EXPECT_EQ(src.bytesDelivered(), 11u);
}

TEST(MemoryDataSource, HandsOutTheWholeBlockInPlaceOnce) {
  std::vector<uint8_t> block = {1, 2, 3, 4, 5, 6};
  const uint32_t size = static_cast<uint32_t>(block.size());
  ProgressMonitor monitor;
  monitor.setTotal(size);
  MemoryDataSource src;
  src.setMonitor(&monitor);
  src.setSourceData(block.data(), size);

  uint32_t n = 0;
  // buf is the source's own data pointer and size its size, so this takes the whole-block path and
  // copies nothing.
  ASSERT_TRUE(src.readSource(block.data(), size, &n, nullptr));
  EXPECT_EQ(n, size);
  EXPECT_EQ(block, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(src.endOfStream());
  EXPECT_EQ(src.bytesDelivered(), size);
  // The monitor attached to the source is advanced by the delivered bytes as well.
  EXPECT_EQ(monitor.done(), size);
  n = 99;
  // The position now equals the size, so the block is not handed out a second time.
  EXPECT_FALSE(src.readSource(block.data(), size, &n, nullptr));
  EXPECT_EQ(n, 0u);

  // After a partial read the block is no longer whole.
  src.setSourceData(block.data(), size);
  uint8_t one = 0;
  ASSERT_TRUE(src.readSource(&one, 1, &n, nullptr));
  // Position 1 is not 0, so the whole-block request is refused and the position stays at 1.
  EXPECT_FALSE(src.readSource(block.data(), size, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(src.position(), 1u);
}

TEST(MemoryDataSource, FindsMarker) {
  constexpr uint32_t kValue = 0x04030201;
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t start;  // bytes read before the search
    bool found;
    uint32_t skipped;
    uint32_t positionAfter;
  };
  // kValue matches bytes 1,2,3,4 in order: the partial-match case misses at offsets 0-2 and
  // matches at 3 (3 skipped, position 7); the last case starts at 2 of 5 bytes, so only 3 remain
  // and nothing is scanned.
  const Case cases[] = {
      {"at the start", {1, 2, 3, 4, 9}, 0, true, 0, 4},
      {"after a partial match", {1, 2, 3, 1, 2, 3, 4, 9}, 0, true, 3, 7},
      {"at the very end, from a later start", {1, 2, 3, 4, 9, 1, 2, 3, 4}, 1, true, 4, 9},
      {"absent: stops 3 before the end", {1, 2, 3, 5, 1, 2, 3}, 0, false, 4, 4},
      {"fewer than four bytes: stays", {9, 1, 2, 3, 4}, 2, false, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDataSource src;
    src.setSourceData(c.data.data(), static_cast<uint32_t>(c.data.size()));
    uint8_t skip[8];
    uint32_t n = 0;
    // A start of 0 is skipped because readSource refuses a 0-byte request.
    if (c.start) {
      ASSERT_TRUE(src.readSource(skip, c.start, &n, nullptr));
    }
    uint32_t skipped = 99;
    EXPECT_EQ(src.findUint32(kValue, &skipped, nullptr), c.found);
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(src.position(), c.positionAfter);
  }
}

}  // namespace
}  // namespace qx
