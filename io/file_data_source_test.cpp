/*
 * Tests FileDataSource on real files in a fresh temporary directory: reading to the end and
 * self-closing with owned and borrowed handles, which handle attach closes, seeking without
 * touching the delivered total, a read error that ends the stream, the marker search at and across
 * window boundaries, and the size in two halves.
 */
#include "io/file_data_source.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "text/log_base.h"

namespace qx {
namespace {

constexpr uint32_t kMarker = 0xBF901248;  // little-endian bytes 48 12 90 BF
// Must match kMarker's little-endian order; filler keys on its first byte.
constexpr uint8_t kMarkerBytes[4] = {0x48, 0x12, 0x90, 0xBF};

class FileDataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qxsrcXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Each call makes a new numbered file, so a test can keep several paths alive at once.
  std::string writeFile(const std::vector<uint8_t>& bytes) {
    std::string path = dir_ + "/f" + std::to_string(++files_);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return path;
  }

  static platform::FileHandle openRead(const std::string& path) {
    return platform::createFile(path.c_str(), platform::kAccessRead,
                                platform::kShareRead | platform::kShareWrite,
                                platform::Disposition::kOpenExisting, 0);
  }

  // On POSIX, F_GETFD fails with EBADF only for a closed descriptor; any other outcome counts as
  // open.
  static bool fdIsOpen(platform::FileHandle h) {
#ifdef _WIN32
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags) != 0;
#else
    return ::fcntl(static_cast<int>(h), F_GETFD) != -1 || errno != EBADF;
#endif
  }

  std::string dir_;
  int files_ = 0;
};

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Filler that never holds the marker's first byte, so only planted copies can match.
std::vector<uint8_t> filler(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    // Byte values vary with i; any that equals 0x48, the marker's first byte, becomes 0, so the
    // search's first-byte scan stops only at planted bytes.
    uint8_t b = static_cast<uint8_t>(i * 7 + i / 256);
    v[i] = b == kMarkerBytes[0] ? 0 : b;
  }
  return v;
}

TEST_F(FileDataSourceTest, ReadsUntilEndThenClosesItself) {
  struct Case {
    const char* name;
    bool owned;
  };
  // Both cases must end the stream the same way; only the handle's fate after the end differs.
  const Case cases[] = {{"owned handle is closed", true}, {"borrowed handle stays open", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FileHandle h = openRead(writeFile(bytesOf("hello")));
    ASSERT_NE(h, platform::kInvalidHandle);
    FileDataSource src;
    if (c.owned) src.attachOwnedHandle(h); else src.attachHandle(h);

    char buf[16] = {};
    uint32_t n = 99;
    ASSERT_TRUE(src.readSource(buf, 3, &n, nullptr));
    EXPECT_EQ(n, 3u);
    ASSERT_TRUE(src.readSource(buf + 3, 10, &n, nullptr));  // short read is fine
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string(buf), "hello");
    // Standing at the end of the file is not the end of the stream yet.
    EXPECT_FALSE(src.endOfStream());

    // This third read meets the end of the file: it answers true with 0 bytes and the source
    // closes itself.
    ASSERT_TRUE(src.readSource(buf, 10, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(src.endOfStream());
    EXPECT_FALSE(src.isOpen());
    EXPECT_EQ(src.bytesDelivered(), 5u);
    // An owned handle is closed at the end of the file; a borrowed one stays open until the test
    // closes it at the end of the pass.
    EXPECT_EQ(fdIsOpen(h), !c.owned);

    // Closed: reads deliver nothing but succeed, seeks succeed, searches and sizes fail.
    n = 99;
    EXPECT_TRUE(src.readSource(buf, 10, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(src.seekTo(0, nullptr));
    uint32_t skipped = 99, lo = 9, hi = 9;
    EXPECT_FALSE(src.findUint32(kMarker, &skipped, nullptr));
    EXPECT_EQ(skipped, 0u);
    EXPECT_FALSE(src.getFileSize(&lo, &hi, nullptr));
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
    if (!c.owned) platform::closeFile(h);
  }
}

TEST_F(FileDataSourceTest, AttachClosesOnlyAReplacedOwnedHandle) {
  std::string path = writeFile(bytesOf("abc"));
  platform::FileHandle a = openRead(path);
  // Two distinct handles to one file, so replacing one with the other is a real change.
  platform::FileHandle b = openRead(path);
  {
    FileDataSource src;
    src.attachOwnedHandle(a);
    src.attachOwnedHandle(a);  // same handle: kept
    EXPECT_TRUE(fdIsOpen(a));
    src.attachHandle(b);  // replaces the owned one: closed
    EXPECT_FALSE(fdIsOpen(a));
    // attachHandle replaced the handle and dropped ownership in one step.
    EXPECT_FALSE(src.ownsHandle());
  }
  EXPECT_TRUE(fdIsOpen(b));  // borrowed: survives the source
  platform::closeFile(b);
}

TEST_F(FileDataSourceTest, SeekMovesTheReadPositionButNotTheDeliveredTotal) {
  platform::FileHandle h = openRead(writeFile(bytesOf("0123456789")));
  FileDataSource src;
  src.attachOwnedHandle(h);
  char buf[4] = {};
  uint32_t n = 0;
  ASSERT_TRUE(src.readSource(buf, 2, &n, nullptr));
  // Jumps over offsets 2 to 6, which are never read or counted.
  ASSERT_TRUE(src.seekTo(7, nullptr));
  ASSERT_TRUE(src.readSource(buf, 3, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "789");
  // 2 + 3 bytes were read; the bytes the seek passed over are not counted.
  EXPECT_EQ(src.bytesDelivered(), 5u);
}

TEST_F(FileDataSourceTest, ReadErrorIsReportedNotTakenForEndOfFile) {
  // Reading a directory fails in the operating system.
  platform::FileHandle h =
      platform::createFile(dir_.c_str(), platform::kAccessRead, platform::kShareRead,
                           platform::Disposition::kOpenExisting, platform::kFlagBackupSemantics);
  ASSERT_NE(h, platform::kInvalidHandle);
  FileDataSource src;
  src.attachOwnedHandle(h);
  LogRecorder log;
  char buf[8];
  uint32_t n = 99;
  // Nothing is delivered and the read answers false, unlike the true with 0 bytes that would mean
  // the end of the file.
  EXPECT_FALSE(src.readSource(buf, sizeof buf, &n, &log));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(log.hasError("Failed to read file")) << log.dump();
  EXPECT_FALSE(log.dataValue("osErrorInfo").empty());
  EXPECT_TRUE(src.endOfStream());  // loops over endOfStream still finish
}

// Each case seeks to start, searches, then reads up to 8 bytes to see where the search left the
// file position.
TEST_F(FileDataSourceTest, FindsMarkerAcrossWindowBoundaries) {
  constexpr uint32_t W = FileDataSource::kFindWindowBytes;
  struct Plant {
    uint32_t offset;
    std::vector<uint8_t> bytes;
  };
  const std::vector<uint8_t> marker(kMarkerBytes, kMarkerBytes + 4);
  struct Case {
    const char* name;
    uint32_t fileBytes;
    uint32_t start;  // position seeked to before the search
    std::vector<Plant> plants;
    bool found;
    // Plants sit at file offsets, so with start 100 a copy at W + 97 is W - 3 bytes in, and the
    // copy at 50 lies behind the search.
    uint32_t skipped;  // from `start`
  };
  // The first window covers offsets 0 to W - 1 and compares up to W - 4; a marker at W - 3, W - 2
  // or W - 1 has 3, 2 or 1 bytes in it and is found only because that unfinished tail is carried
  // into the next window.
  const Case cases[] = {
      {"at the start", 3 * W, 0, {{0, marker}}, true, 0},
      {"last offset of the first window", 3 * W, 0, {{W - 4, marker}}, true, W - 4},
      {"straddles by 3", 3 * W, 0, {{W - 3, marker}}, true, W - 3},
      {"straddles by 2", 3 * W, 0, {{W - 2, marker}}, true, W - 2},
      {"straddles by 1", 3 * W, 0, {{W - 1, marker}}, true, W - 1},
      {"opens the second window", 3 * W, 0, {{W, marker}}, true, W},
      // The second window holds the 3 carried bytes plus W - 3 new ones, so the third starts
      // carrying at 2W - 6.
      {"straddles the second and third windows", 3 * W, 0, {{2 * W - 5, marker}}, true,
       2 * W - 5},
      {"first bytes match at a window end, the rest does not", 3 * W, 0,
       {{W - 3, {0x48, 0x12, 0x90, 0x00}}, {W + 5000, marker}}, true, W + 5000},
      {"first byte repeated just before the value", 3 * W, 0,
       {{W - 1, {0x48}}, {W, marker}}, true, W},
      {"counted from a later start", 3 * W, 100, {{50, marker}, {W + 97, marker}}, true, W - 3},
      {"last four bytes of the file", W + 10, 0, {{W + 6, marker}}, true, W + 6},
      {"absent", 2 * W + 123, 0, {}, false, 0},
      {"only three bytes of it at the end", 2 * W, 0, {{2 * W - 3, {0x48, 0x12, 0x90}}}, false, 0},
      {"fewer than four bytes left", 100, 97, {{0, marker}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> content = filler(c.fileBytes);
    // Partial copies such as 48 12 90 00 check that a first-byte hit whose other bytes differ is
    // rejected and the scan resumes one byte later.
    for (const Plant& p : c.plants) std::copy(p.bytes.begin(), p.bytes.end(), content.begin() + p.offset);
    FileDataSource src;
    src.attachOwnedHandle(openRead(writeFile(content)));
    ASSERT_TRUE(src.isOpen());
    ASSERT_TRUE(src.seekTo(c.start, nullptr));

    uint32_t skipped = 0;
    ASSERT_EQ(src.findUint32(kMarker, &skipped, nullptr), c.found);
    EXPECT_EQ(src.bytesDelivered(), 0u);  // the search reads around the delivered count
    uint8_t next[8] = {};
    uint32_t n = 0;
    EXPECT_TRUE(src.readSource(next, sizeof next, &n, nullptr));
    // A failed search has read to the end of the file, so this read is the one that meets the end,
    // answers 0 bytes and closes the source.
    if (!c.found) {
      EXPECT_EQ(n, 0u) << "a failed search leaves the position at the end of the file";
      EXPECT_TRUE(src.endOfStream());
      continue;
    }
    EXPECT_EQ(skipped, c.skipped);
    // The position stands just after the value.
    size_t after = size_t{c.start} + c.skipped + 4;
    // Fewer than 8 bytes may follow: in "last four bytes of the file", after is W + 10, the file's
    // size, so n must be 0.
    size_t expectN = std::min<size_t>(sizeof next, content.size() - after);
    ASSERT_EQ(n, expectN);
    EXPECT_TRUE(std::equal(next, next + n, content.begin() + after));
  }
}

TEST_F(FileDataSourceTest, ReportsSizeInTwoHalves) {
  struct Case {
    const char* name;
    uint64_t nBytes;
    uint32_t low, high;
  };
  // Sparse files, so the large sizes take no disk space. A low half of all ones is a real size,
  // not a failure.
  const Case cases[] = {
      {"empty", 0, 0, 0},
      {"small", 12345, 12345, 0},
      {"low half all ones", 0xFFFFFFFFull, 0xFFFFFFFFu, 0},
      {"past 4 GiB", 0x100000005ull, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = writeFile({});
    std::error_code ec;
    std::filesystem::resize_file(path, c.nBytes, ec);  // sparse where the file system allows
    ASSERT_FALSE(ec) << ec.message();
    FileDataSource src;
    src.attachOwnedHandle(openRead(path));
    uint32_t lo = 7, hi = 7;
    ASSERT_TRUE(src.getFileSize(&lo, &hi, nullptr));
    EXPECT_EQ(lo, c.low);
    EXPECT_EQ(hi, c.high);
  }
}

}  // namespace
}  // namespace qx
