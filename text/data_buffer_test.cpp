/*
 * Exercises DataBuffer through its public methods, plus a friend peer that can overwrite the
 * private validity marker. The helpers bytes() and filled() turn a buffer into a comparable vector
 * and build buffers through appendChar, so a non-empty filled buffer starts at the 20000-byte
 * growth capacity. The tests trace the growth arithmetic, appends that read from the buffer's own
 * storage, borrowing and ownership transfer, byte swapping, UTF-16LE output, and each padding
 * scheme. Random pad bytes are checked by reseeding QuorvexRand's small generator and replaying
 * smallNext in the same order appendPadding drew them.
 */
#include "text/data_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/quorvex_rand.h"

namespace qx {

// Named as a friend in DataBuffer, so setMarker can write marker_ directly to mimic a destroyed or
// overwritten object.
class DataBufferTestPeer {
 public:
  static void setMarker(DataBuffer& db, uint8_t value) { db.marker_ = value; }
};

namespace {

// Copies only the valid bytes [0, size), not the spare capacity; a buffer with no storage gives an
// empty vector.
std::vector<uint8_t> bytes(const DataBuffer& db) {
  return std::vector<uint8_t>(db.getData(), db.getData() + db.getSize());
}

// The first appendChar on an empty buffer reallocates to 0 + 20000, so for n from 1 to 20000 the
// capacity is 20000; with n = 0 the buffer has no storage.
DataBuffer filled(uint32_t n, uint8_t value = 0x55) {
  DataBuffer db;
  for (uint32_t i = 0; i < n; ++i) db.appendChar(value);
  return db;
}

// The sized constructor zeroes all n bytes while leaving size 0; setSize(32) exposes them to prove
// the memset.
TEST(DataBufferTest, Construction) {
  DataBuffer empty;
  EXPECT_EQ(empty.getData(), nullptr);
  EXPECT_EQ(empty.getSize(), 0u);
  EXPECT_EQ(empty.getCapacity(), 0u);
  EXPECT_EQ(empty.getDataAt(0), nullptr);

  DataBuffer sized(32);
  EXPECT_EQ(sized.getSize(), 0u);
  EXPECT_EQ(sized.getCapacity(), 32u);
  sized.setSize(32);
  EXPECT_EQ(bytes(sized), std::vector<uint8_t>(32, 0));
}

// Trace: 1 byte into capacity 0 gives 0 + max(1, 20000) = 20000; 30000 more needs 30001, giving 1
// + max(30000, 20000) = 30001; one more char needs 30002, giving 30001 + 20000 = 50001.
TEST(DataBufferTest, AppendGrowsByAtLeastTwentyThousand) {
  DataBuffer db;
  db.append("x", 1);
  EXPECT_EQ(db.getSize(), 1u);
  EXPECT_EQ(db.getCapacity(), 20000u);

  std::vector<uint8_t> big(30000, 7);
  db.append(big.data(), static_cast<uint32_t>(big.size()));
  EXPECT_EQ(db.getCapacity(), 1u + 30000u) << "exactly the amount when it exceeds 20000";

  db.appendChar(9);
  EXPECT_EQ(db.getCapacity(), 30001u + 20000u);
  EXPECT_EQ(db.getSize(), 30002u);
  EXPECT_EQ(*db.getDataAt(30001), 9);
  EXPECT_EQ(*db.getDataAt(1), 7);
  EXPECT_EQ(db.getDataAt(30002), nullptr);
  EXPECT_EQ(db.getDataAt(-1), nullptr);
}

// A null pointer, a zero count and an empty source all return before any allocation, so the data
// pointer stays null.
TEST(DataBufferTest, EmptyAppendsChangeNothing) {
  DataBuffer none;
  none.append(nullptr, 10);
  none.append("abc", 0);
  DataBuffer other;
  none.appendDb(other);
  EXPECT_EQ(none.getData(), nullptr) << "not even storage is made";
  EXPECT_EQ(none.getCapacity(), 0u);
}

// needed 40000 exceeds capacity 20000, so append copies into new storage while still reading the
// old block, which it frees only after the copy; the i * 7 pattern makes a shifted or stale copy
// visible.
TEST(DataBufferTest, AppendFromOwnStorageSurvivesReallocation) {
  DataBuffer db;
  std::vector<uint8_t> seed(20000);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 7);
  db.append(seed.data(), 20000);
  ASSERT_EQ(db.getCapacity(), 20000u);
  db.appendDb(db);  // must reallocate while reading its own bytes
  ASSERT_EQ(db.getSize(), 40000u);
  EXPECT_EQ(std::memcmp(db.getData(), seed.data(), 20000), 0);
  EXPECT_EQ(std::memcmp(db.getData() + 20000, seed.data(), 20000), 0);
}

// setSize clamps at capacity (20000 here, from filled) and shorten stops at zero;
// ensureCapacity(10) is a no-op, while 25000 reallocates to exactly 25000 and keeps the 3 bytes.
TEST(DataBufferTest, SizeOperations) {
  DataBuffer db = filled(10);
  uint32_t capacity = db.getCapacity();
  db.setSize(capacity + 5);
  EXPECT_EQ(db.getSize(), capacity);
  db.setSize(4);
  EXPECT_EQ(db.getSize(), 4u);
  db.shorten(3);
  EXPECT_EQ(db.getSize(), 1u);
  db.shorten(10);
  EXPECT_EQ(db.getSize(), 0u);
  db.clear();
  EXPECT_EQ(db.getCapacity(), capacity) << "clear keeps the storage";

  DataBuffer e = filled(3, 1);
  e.ensureCapacity(10);
  EXPECT_EQ(e.getCapacity(), 20000u) << "already enough";
  e.ensureCapacity(25000);
  EXPECT_EQ(e.getCapacity(), 25000u) << "exactly the request";
  EXPECT_EQ(bytes(e), std::vector<uint8_t>(3, 1));
}

// borrowData first frees filled's owned block; the borrowed 4 bytes fill capacity 4, so appendChar
// moves them into owned storage of 4 + 20000 and leaves the array untouched.
TEST(DataBufferTest, BorrowedStorageIsCopiedBeforeGrowingAndNeverFreed) {
  uint8_t outside[4] = {1, 2, 3, 4};
  DataBuffer db = filled(5);
  db.borrowData(outside, sizeof outside);
  EXPECT_TRUE(db.isBorrowed());
  EXPECT_EQ(db.getData(), outside);
  EXPECT_EQ(db.getSize(), 4u);
  EXPECT_EQ(db.getCapacity(), 4u);

  db.appendChar(5);  // reallocates into owned storage
  EXPECT_FALSE(db.isBorrowed());
  EXPECT_NE(db.getData(), outside);
  EXPECT_EQ(bytes(db), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(outside[3], 4);

  DataBuffer view;
  view.borrowData(outside, 2);
  // Destroyed while borrowing: must not free stack memory (the sanitizer build would stop).
}

// Ownership passes block along: takeData adopts it, takeFrom frees the receiver's own block and
// empties owner, the move constructor runs takeFrom, takeFromOrClear(nullptr) only zeroes size,
// and detach hands freeing back to the test.
TEST(DataBufferTest, TakeDataTakeFromAndDetach) {
  auto* block = static_cast<uint8_t*>(std::malloc(8));
  std::memset(block, 0xAB, 8);
  DataBuffer owner;
  owner.takeData(block, 8);
  EXPECT_FALSE(owner.isBorrowed());
  EXPECT_EQ(owner.getData(), block);

  DataBuffer receiver = filled(3);
  receiver.takeFrom(owner);
  EXPECT_EQ(receiver.getData(), block);
  EXPECT_EQ(receiver.getSize(), 8u);
  EXPECT_EQ(owner.getData(), nullptr);
  EXPECT_EQ(owner.getSize(), 0u);
  EXPECT_EQ(owner.getCapacity(), 0u);

  receiver.takeFrom(receiver);
  EXPECT_EQ(receiver.getData(), block) << "taking from itself changes nothing";
  EXPECT_EQ(receiver.getSize(), 8u);

  DataBuffer moved(std::move(receiver));
  EXPECT_EQ(moved.getData(), block);
  EXPECT_EQ(receiver.getData(), nullptr);

  moved.takeFromOrClear(nullptr);
  EXPECT_EQ(moved.getSize(), 0u);
  EXPECT_EQ(moved.getData(), block);

  moved.detach();
  EXPECT_EQ(moved.getData(), nullptr);
  std::free(block);  // detached: ours to free

  DataBuffer nothing;
  nothing.takeData(nullptr, 10);
  EXPECT_EQ(nothing.getSize(), 0u) << "no storage, no bytes";
  nothing.appendChar(1);
  EXPECT_EQ(nothing.getSize(), 1u);
}

// Sizes 0 to 8 cover every tail length: a tail of 1 stays, 2 is swapped, and 3 has its outer bytes
// swapped while the middle byte stays.
TEST(DataBufferTest, ByteSwap32) {
  struct Case {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
  };
  const Case cases[] = {
      {{}, {}},
      {{1}, {1}},
      {{1, 2}, {2, 1}},
      {{1, 2, 3}, {3, 2, 1}},
      {{1, 2, 3, 4}, {4, 3, 2, 1}},
      {{1, 2, 3, 4, 5}, {4, 3, 2, 1, 5}},
      {{1, 2, 3, 4, 5, 6}, {4, 3, 2, 1, 6, 5}},
      {{1, 2, 3, 4, 5, 6, 7}, {4, 3, 2, 1, 7, 6, 5}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.size());
    DataBuffer db;
    db.append(c.in.data(), static_cast<uint32_t>(c.in.size()));
    db.byteSwap32();
    EXPECT_EQ(bytes(db), c.out);
  }
}

// U+0041, U+00E9 and U+20AC give 41 00, E9 00, AC 20 plus a 00 00 terminator; the empty string and
// nullptr each add another 00 00, 12 bytes in all.
TEST(DataBufferTest, AppendWideStrIsLittleEndianWithTerminator) {
  DataBuffer db;
  db.appendWideStr(u"A\u00E9\u20AC");
  db.appendWideStr(u"");
  db.appendWideStr(nullptr);
  EXPECT_EQ(bytes(db), (std::vector<uint8_t>{0x41, 0, 0xE9, 0, 0xAC, 0x20, 0, 0, 0, 0, 0, 0}));
}

// Example: size 30 has remainder 14 and gets a 2-byte pad; size 32 is aligned, so kPadPkcs7 adds
// 16 and kPadRandom adds 0; schemes 5 and -1 are out of range and add nothing.
TEST(DataBufferTest, AppendPaddingSchemes) {
  struct Case {
    int scheme;
    uint32_t size;
    uint32_t padLength;
    int fill;  // value of every pad byte, or -1 for random bytes
    int lastByte;  // value of the last pad byte, or -1 when it follows `fill`
  };
  const Case cases[] = {
      {kPadPkcs7, 30, 2, 2, -1},       {kPadPkcs7, 32, 16, 16, -1},
      {kPadPkcs7, 1, 15, 15, -1},      {kPadIso10126, 30, 2, -1, 2},
      {kPadIso10126, 32, 16, -1, 16},  {kPadRandom, 30, 2, -1, -1},
      {kPadRandom, 32, 0, 0, -1},      {kPadZeros, 17, 15, 0, -1},
      {kPadZeros, 32, 0, 0, -1},       {kPadSpaces, 0, 0, 0, -1},
      {kPadSpaces, 5, 11, 0x20, -1},   {5, 30, 0, 0, -1},
      {-1, 30, 0, 0, -1},
  };
  constexpr uint32_t kSeed = 12345;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scheme " << c.scheme << " size " << c.size);
    DataBuffer db(c.size);  // capacity exactly size: the pad forces an enlargement
    db.setSize(c.size);
    // Seeding here and again before the check makes smallNext replay the exact sequence that
    // appendPadding consumed.
    QuorvexRand::smallSeed(kSeed);
    db.appendPadding(c.scheme);
    ASSERT_EQ(db.getSize(), c.size + c.padLength);
    EXPECT_EQ(db.getCapacity(), std::max(c.size, c.size + c.padLength))
        << "exact-size enlargement, not the append rule";

    QuorvexRand::smallSeed(kSeed);  // the random bytes are the small generator's low bytes
    // For kPadIso10126 only padLength - 1 values are drawn and index randomCount is the length
    // byte; otherwise randomCount equals padLength, so no index matches it.
    uint32_t randomCount = c.lastByte >= 0 ? c.padLength - 1 : c.padLength;
    for (uint32_t i = 0; i < c.padLength; ++i) {
      uint8_t got = *db.getDataAt(static_cast<int>(c.size + i));
      if (i == randomCount) {
        EXPECT_EQ(got, c.lastByte) << "byte " << i;
      } else if (c.fill < 0) {
        EXPECT_EQ(got, static_cast<uint8_t>(QuorvexRand::smallNext())) << "byte " << i;
      } else {
        EXPECT_EQ(got, c.fill) << "byte " << i;
      }
    }
  }
}

// kPadPkcs7 reads only the last byte: 4 removes four bytes, 17 and 0 are out of range, and 16 is
// clamped by shorten to the 2 bytes present; kPadIso10126 removes the last byte's value, clamped
// likewise, and 0 removes nothing.
TEST(DataBufferTest, RemovePadding) {
  struct Case {
    int scheme;
    std::vector<uint8_t> in;
    uint32_t sizeAfter;
  };
  const Case cases[] = {
      {kPadPkcs7, {9, 9, 9, 9, 9, 4}, 2},  // the bytes before the last are not checked
      {kPadPkcs7, {1, 17}, 2},             // 17 is out of range
      {kPadPkcs7, {1, 0}, 2},
      {kPadPkcs7, {5, 16}, 0},             // more than the buffer holds: empties it
      {kPadPkcs7, {}, 0},
      {kPadIso10126, {1, 2, 200}, 0},
      {kPadIso10126, {1, 2, 2}, 1},
      {kPadIso10126, {1, 2, 0}, 3},
      {kPadRandom, {4, 4, 4, 4}, 4},
      {kPadZeros, {0, 0}, 2},
      {kPadSpaces, {' '}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scheme " << c.scheme << " last "
                                    << (c.in.empty() ? -1 : c.in.back()));
    DataBuffer db;
    db.append(c.in.data(), static_cast<uint32_t>(c.in.size()));
    db.removePadding(c.scheme);
    EXPECT_EQ(db.getSize(), c.sizeAfter);
  }
}

// Sizes 0, 16 and 32 are aligned, so these two schemes must add a whole block; EXPECT_GT confirms
// at least one pad byte, which is what removePadding reads.
TEST(DataBufferTest, PaddingRoundTripsForEveryLength) {
  for (int scheme : {kPadPkcs7, kPadIso10126}) {
    for (uint32_t n = 0; n <= 33; ++n) {
      SCOPED_TRACE(testing::Message() << "scheme " << scheme << " size " << n);
      DataBuffer db = filled(n, 0xC3);
      db.appendPadding(scheme);
      EXPECT_EQ(db.getSize() % DataBuffer::kPaddingBlockSize, 0u);
      EXPECT_GT(db.getSize(), n);
      db.removePadding(scheme);
      EXPECT_EQ(bytes(db), std::vector<uint8_t>(n, 0xC3));
    }
  }
}

// Both values differ from kMarker; append and appendPadding call check before anything else, so
// the program stops with the fatal message before any other effect.
TEST(DataBufferDeathTest, DamagedMarkerStopsTheProgram) {
  // 0 is what destruction leaves; any other value means the object was overwritten.
  for (uint8_t bad : {uint8_t{0}, uint8_t{0xDA}}) {
    SCOPED_TRACE(static_cast<int>(bad));
    EXPECT_DEATH(
        {
          DataBuffer db;
          DataBufferTestPeer::setMarker(db, bad);
          db.append("x", 1);
        },
        "bad validity marker");
    EXPECT_DEATH(
        {
          DataBuffer db;
          DataBufferTestPeer::setMarker(db, bad);
          db.appendPadding(kPadPkcs7);
        },
        "bad validity marker");
  }
}

}  // namespace
}  // namespace qx
