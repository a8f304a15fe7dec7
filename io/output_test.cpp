/*
 * Tests for OutputDataBuffer and OutputFile that check bytes written, the item counts returned and
 * the position afterwards. The DataBuffer tests seed a buffer with `fill` and read it back with
 * `contentOf`, and a table of cases covers appending, overwriting, gap filling and refused input.
 * The file tests run in a fresh temporary folder per test, open a read-write handle there and
 * check the file's bytes through the same handle. The handle stays open after the output is gone,
 * so each file test closes it itself.
 */
#include "io/output.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "io/file_system.h"
#include "text/data_buffer.h"

namespace qx {
namespace {

// Builds the string from the size rather than a terminator, so zero bytes inside the buffer, such
// as a filled gap, compare exactly.
std::string contentOf(const DataBuffer& db) {
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

// Replaces the whole content; an OutputDataBuffer built afterwards starts at its end, which is 10
// for every table case.
void fill(DataBuffer* db, const std::string& s) {
  db->clear();
  db->append(s.data(), static_cast<uint32_t>(s.size()));
}

TEST(OutputDataBuffer, WritesLandAtThePosition) {
  struct Case {
    const char* name;
    int64_t setPosition;  // -1: start where the constructor puts it (the end)
    const char* bytes;    // null: a null buffer
    uint32_t itemSize;
    uint32_t count;
    uint32_t result;
    std::string content;
    uint32_t position;
  };
  const std::string ten = "0123456789";
  // Worked rows: at 8 the four bytes replace "89" and add two, giving size 12 and position 12. At
  // 20 on a 10-byte buffer, bytes 10 to 19 become zeros and "xy" lands at 20 and 21, leaving
  // position 22. A zero count, zero item size or null buffer returns 0 and changes nothing.
  const Case cases[] = {
      {"appends one item of 4", -1, "abcd", 4, 1, 1, ten + "abcd", 14},
      {"appends 5 items of 1", -1, "abcde", 1, 5, 5, ten + "abcde", 15},
      {"overwrites inside", 2, "abc", 3, 1, 1, "01abc56789", 5},
      {"overwrites across the end", 8, "wxyz", 1, 4, 4, "01234567wxyz", 12},
      {"fills a gap with zeros", 20, "xy", 1, 2, 2, ten + std::string(10, '\0') + "xy", 22},
      {"zero count", -1, "ab", 1, 0, 0, ten, 10},
      {"zero item size", -1, "ab", 0, 2, 0, ten, 10},
      {"null buffer", -1, nullptr, 1, 2, 0, ten, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataBuffer db;
    fill(&db, ten);
    OutputDataBuffer out(&db);
    // A setPosition of -1 skips this block, so those rows write from the constructor's position,
    // 10.
    if (c.setPosition >= 0) {
      ASSERT_TRUE(out.setPosition(static_cast<uint32_t>(c.setPosition)));
      EXPECT_EQ(db.getSize(), 10u);  // moving the position alone does not change the data
    }
    EXPECT_EQ(out.writeData(c.bytes, c.itemSize, c.count), c.result);
    EXPECT_EQ(contentOf(db), c.content);
    EXPECT_EQ(out.getPosition(), c.position);
    // Below 4 GiB the 32-bit and 64-bit positions must agree.
    EXPECT_EQ(out.getPosition64(), c.position);
  }
}

TEST(OutputDataBuffer, WritesFromTheTargetsOwnStorage) {
  DataBuffer db;
  fill(&db, "abcdef");
  OutputDataBuffer out(&db);
  // The write needs a larger buffer, so the source moves while it is copied.
  EXPECT_EQ(out.writeData(db.getData(), 1, 6), 6u);
  EXPECT_EQ(contentOf(db), "abcdefabcdef");
}

TEST(OutputDataBuffer, RewindMoveToEndAndCopy) {
  DataBuffer db;
  fill(&db, "hello");
  OutputDataBuffer out(&db);
  EXPECT_EQ(out.getDataBuffer(), &db);
  ASSERT_TRUE(out.setPosition(1));
  ASSERT_TRUE(out.moveToEnd());
  EXPECT_EQ(out.getPosition(), 5u);

  DataBuffer copy;
  fill(&copy, ">");
  out.copyContentTo(&copy);
  EXPECT_EQ(contentOf(copy), ">hello");

  // Rewinding also empties the target, so the next write starts a new buffer rather than
  // overwriting "hello".
  out.rewind();
  EXPECT_EQ(db.getSize(), 0u);
  EXPECT_EQ(out.getPosition(), 0u);
  EXPECT_EQ(out.writeData("x", 1, 1), 1u);
  EXPECT_EQ(contentOf(db), "x");
}

TEST(OutputDataBuffer, RefusesWhatCannotFit) {
  DataBuffer db;
  fill(&db, "abc");
  OutputDataBuffer out(&db);
  // An item size of 2^32 and a position of 2^32 are both refused, and the refused calls leave the
  // position at the end, 3.
  EXPECT_EQ(out.writeItems64("abc", 1ull << 32, 1, nullptr), 0u);
  EXPECT_FALSE(out.setPosition64(1ull << 32));
  EXPECT_EQ(out.getPosition(), 3u);
  // 65536 items of 65536 bytes make 4 GiB: refused, rather than wrapping to 0 bytes and
  // reporting every item written.
  EXPECT_EQ(out.writeData("abc", 0x10000u, 0x10000u), 0u);
  EXPECT_EQ(contentOf(db), "abc");

  // With no target every call fails and the position reads 0.
  OutputDataBuffer none(nullptr);
  EXPECT_EQ(none.writeData("a", 1, 1), 0u);
  EXPECT_FALSE(none.moveToEnd());
  EXPECT_FALSE(none.setPosition(0));
  EXPECT_EQ(none.getPosition(), 0u);
}

// Each test gets a fresh folder for its files.
class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so after the call tmpl holds the name of the
    // folder it created.
    char tmpl[] = "/tmp/qx_output_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const char* name) const { return dir_ + "/" + name; }

  // Opening with kOpenAlways creates the file when it is missing and opens it when it exists.
  platform::FileHandle openRw(const std::string& p) const {
    return platform::createFile(p.c_str(), platform::kAccessRead | platform::kAccessWrite,
                                platform::kShareRead, platform::Disposition::kOpenAlways, 0);
  }

  // The file's bytes from `offset` on.
  static std::string readAt(platform::FileHandle h, int64_t offset, uint32_t n) {
    std::string s(n, '\0');
    uint32_t got = 0;
    platform::seekFile(h, offset, platform::SeekOrigin::kBegin, nullptr);
    // Trimming to `got` returns only the bytes actually read when the file ends before `n`.
    platform::readFile(h, s.data(), n, &got);
    s.resize(got);
    return s;
  }

  std::string dir_;
};

TEST_F(OutputFileTest, AppendingConstructorWritesAfterTheOldContent) {
  const std::string old(100, 'o');
  platform::FileHandle h = openRw(path("f"));
  ASSERT_NE(h, platform::kInvalidHandle);
  uint32_t n = 0;
  ASSERT_TRUE(platform::writeFile(h, old.data(), 100, &n));
  // The handle is put back at 0 before construction, yet kAppend still starts at 100, the end of
  // the old content.
  ASSERT_TRUE(platform::seekFile(h, 0, platform::SeekOrigin::kBegin, nullptr));

  {
    OutputFile out(h, OutputFile::kAppend);
    EXPECT_EQ(out.getPosition(), 100u);
    EXPECT_EQ(out.highWaterMark(), 100u);
    EXPECT_EQ(out.writeData("xyz", 1, 3), 3u);
    EXPECT_EQ(out.getPosition(), 103u);
  }
  // The output's scope has ended, and the handle still reports the size and reads back.
  EXPECT_EQ(getFileSize64(h, nullptr), 103);
  EXPECT_EQ(readAt(h, 0, 200), old + "xyz");
  platform::closeFile(h);  // the output did not close it
}

TEST_F(OutputFileTest, PlainConstructorStartsAtZeroAndMoveToEndReturns) {
  platform::FileHandle h = openRw(path("f"));
  ASSERT_NE(h, platform::kInvalidHandle);
  OutputFile out(h);
  EXPECT_EQ(out.getPosition(), 0u);
  // Two items of 5 write all ten digits. Then "abc" at 2 gives "01abc56789" at position 5,
  // moveToEnd goes to 10 and "!" is appended.
  EXPECT_EQ(out.writeData("0123456789", 5, 2), 2u);
  ASSERT_TRUE(out.setPosition(2));
  EXPECT_EQ(out.writeData("abc", 3, 1), 1u);
  EXPECT_EQ(out.getPosition(), 5u);
  ASSERT_TRUE(out.moveToEnd());
  EXPECT_EQ(out.getPosition(), 10u);
  EXPECT_EQ(out.writeData("!", 1, 1), 1u);
  out.rewind();
  EXPECT_EQ(out.getPosition(), 0u);
  EXPECT_EQ(readAt(h, 0, 20), "01abc56789!");
  platform::closeFile(h);
}

TEST_F(OutputFileTest, PositionCarriesPastFourGiB) {
  platform::FileHandle h = openRw(path("big"));
  ASSERT_NE(h, platform::kInvalidHandle);
  OutputFile out(h);
  // The 32 bytes end at 0x100000010, so getPosition returns only the low 32 bits, 0x10.
  const uint64_t start = 0xFFFFFFF0ull;  // 16 bytes below 4 GiB; the file stays sparse
  ASSERT_TRUE(out.setPosition64(start));
  EXPECT_EQ(out.writeData("0123456789abcdefGHIJKLMNOPQRSTUV", 1, 32), 32u);

  const uint64_t end = start + 32;
  EXPECT_EQ(out.getPosition64(), end);
  EXPECT_EQ(out.getPosition(), static_cast<uint32_t>(end));
  EXPECT_EQ(out.highWaterMark(), end);
  ASSERT_TRUE(out.setPosition(0));
  ASSERT_TRUE(out.moveToEnd());
  EXPECT_EQ(out.getPosition64(), end);

  // Two items of two bytes append "wxyz" at the end and raise the high-water mark by 4.
  EXPECT_EQ(out.writeItems64("wxyz", 2, 2, nullptr), 2u);
  EXPECT_EQ(out.highWaterMark(), end + 4);
  EXPECT_EQ(getFileSize64(h, nullptr), static_cast<int64_t>(end + 4));
  // From start + 14 come the last 18 bytes of the first write, followed by "wxyz": 22 bytes in
  // all.
  EXPECT_EQ(readAt(h, static_cast<int64_t>(start) + 14, 22), "efGHIJKLMNOPQRSTUVwxyz");
  platform::closeFile(h);
}

TEST(OutputFile, InvalidHandleAcceptsNothing) {
  OutputFile out(platform::kInvalidHandle);
  EXPECT_EQ(out.writeData("abc", 1, 3), 0u);
  EXPECT_EQ(out.writeItems64("abc", 1, 3, nullptr), 0u);
  EXPECT_FALSE(out.setPosition(1));
  EXPECT_FALSE(out.setPosition64(1));
  EXPECT_FALSE(out.moveToEnd());
  EXPECT_EQ(out.getPosition(), 0u);
  EXPECT_EQ(out.getPosition64(), 0u);
  EXPECT_EQ(out.getDataBuffer(), nullptr);
}

}  // namespace
}  // namespace qx
