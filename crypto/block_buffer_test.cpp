/*
 * Checks BlockBuffer's allocation, release, move and consistency rules. Allocation requests are
 * taken case by case and each result is checked for capacity, length, storage presence and zero
 * fill.
 */
#include "crypto/block_buffer.h"

#include <gtest/gtest.h>

#include <utility>

namespace qx {
namespace {

TEST(BlockBuffer, AllocatesWholeZeroedBlocks) {
  struct Case {
    const char* name;
    int32_t request;
    int32_t capacity;
  };
  const Case cases[] = {
      {"zero gives no storage", 0, 0},   {"negative gives no storage", -5, 0},
      {"one byte takes a block", 1, 16}, {"exact block", 16, 16},
      {"one past a block", 17, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockBuffer b;
    // A nonzero length shows that allocateBlocks resets it to 0.
    b.length = 3;
    ASSERT_TRUE(b.allocateBlocks(c.request));
    EXPECT_EQ(b.capacity, c.capacity);
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.data == nullptr, c.capacity == 0);
    // Every byte up to capacity, padding bytes included, must be zero.
    for (int32_t i = 0; i < b.capacity; ++i) ASSERT_EQ(b.data[i], 0) << i;
  }
  EXPECT_EQ(BlockBuffer::kMaxCapacity % BlockBuffer::kBlockBytes, 0);
  BlockBuffer tooBig;
  // The first request past the limit must fail and leave the record released.
  EXPECT_FALSE(tooBig.allocateBlocks(BlockBuffer::kMaxCapacity + 1));
  EXPECT_EQ(tooBig.data, nullptr);
  EXPECT_EQ(tooBig.capacity, 0);
}

TEST(BlockBuffer, ReleaseAndMoveHandOverStorage) {
  BlockBuffer a;
  // 40 rounds up to 48, the next multiple of 16.
  ASSERT_TRUE(a.allocateBlocks(40));
  a.length = 40;
  a.data[0] = 0x5a;
  // The move must keep both the true length of 40 and the data, and leave the source empty.
  BlockBuffer b(std::move(a));
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.capacity, 0);
  EXPECT_EQ(b.capacity, 48);
  EXPECT_EQ(b.length, 40);
  EXPECT_EQ(b.data[0], 0x5a);
  EXPECT_TRUE(b.isConsistent());

  b.release();
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.length, 0);
  EXPECT_EQ(b.capacity, 0);
}

TEST(BlockBuffer, ConsistencyCatchesHandMadeRecords) {
  BlockBuffer b;
  EXPECT_TRUE(b.isConsistent());
  // A capacity with null storage, a length above capacity and a negative length must each fail.
  b.capacity = 16;  // no storage behind it
  EXPECT_FALSE(b.isConsistent());
  b.capacity = 0;
  b.length = 1;  // length beyond capacity
  EXPECT_FALSE(b.isConsistent());
  b.length = -1;
  EXPECT_FALSE(b.isConsistent());
  b.length = 0;
}

}  // namespace
}  // namespace qx
