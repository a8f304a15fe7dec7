#include "compress/zip_crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qx {
namespace {

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

uint32_t zlibCrc(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

// Lengths that cross every path: the byte loop, one and many 16-byte slices, the 64-byte folding
// threshold and its remainders, and large multi-stride buffers.
std::vector<size_t> interestingLengths() {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t k : {4, 16, 64, 1024, 4096}) {
    for (int d = -17; d <= 17; ++d) lengths.push_back(64 * k + d);
  }
  lengths.push_back(300 * 1024 + 7);
  return lengths;
}

TEST(ZipCrcTest, PublishedCheckValues) {
  struct Case {
    std::string text;
    uint32_t crc;
  };
  const Case cases[] = {
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {std::string("\0", 1), 0xD202EF8Du},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  ZipCRC crc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(crc.crcBuffer(bytesOf(c.text), static_cast<uint32_t>(c.text.size())), c.crc);
    crc.beginCrc();
    crc.moreData(bytesOf(c.text), static_cast<uint32_t>(c.text.size()));
    EXPECT_EQ(crc.endCrc(), c.crc);
  }
}

TEST(ZipCrcTest, BothTablesHoldTheZipTable) {
  EXPECT_EQ(kZipCrcTable[0], 0u);
  EXPECT_EQ(kZipCrcTable[1], 0x77073096u);
  EXPECT_EQ(kZipCrcTable[255], 0x2D02EF8Du);
  ZipCRC crc;
  const uint32_t* built = ZipCRC::table();
  ASSERT_NE(built, nullptr);
  const z_crc_t* reference = get_crc_table();
  for (size_t i = 0; i < kZipCrcTableSize; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(built[i], kZipCrcTable[i]);
    EXPECT_EQ(kZipCrcTable[i], static_cast<uint32_t>(reference[i]));
  }
}

TEST(ZipCrcTest, CrcStepIsTheTableRecurrence) {
  // Stepping the raw register byte by byte, with preset and complement added by hand, must give
  // the library's CRC: the zip cipher relies on exactly this step.
  const std::vector<uint8_t> data = randomBytes(1000, 7);
  uint32_t reg = kZipCrcPreset;
  for (uint8_t b : data) reg = ZipCRC::crcStep(reg, b);
  EXPECT_EQ(~reg, zlibCrc(data.data(), data.size()));
}

TEST(ZipCrcTest, MatchesZlibAtEveryPathAndAlignment) {
  const std::vector<uint8_t> data = randomBytes(300 * 1024 + 64, 1);
  ZipCRC crc;
  for (size_t n : interestingLengths()) {
    // Odd start offsets keep the vector loads unaligned.
    for (size_t offset : {0, 3}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " offset=" << offset);
      const uint8_t* p = data.data() + offset;
      const uint32_t expected = zlibCrc(p, n);
      EXPECT_EQ(crc.crcBuffer(p, static_cast<uint32_t>(n)), expected);
      EXPECT_EQ(~ZipCRC::updateRegisterPortable(kZipCrcPreset, p, n), expected);
    }
  }
}

TEST(ZipCrcTest, IncrementalPiecesEqualOneShot) {
  const std::vector<uint8_t> data = randomBytes(200 * 1024, 2);
  const uint32_t expected = zlibCrc(data.data(), data.size());
  std::mt19937 gen(3);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ZipCRC crc;
    crc.beginCrc();
    size_t pos = 0;
    uLong reference = crc32(0, nullptr, 0);
    // Pieces from empty to a few strides long, so register hand-over between the byte loop,
    // slices and folding is exercised in every order.
    const size_t maxPiece = round < 10 ? 100 : 20000;
    while (pos < data.size()) {
      const size_t piece = std::min(data.size() - pos, static_cast<size_t>(gen() % (maxPiece + 1)));
      crc.moreData(data.data() + pos, static_cast<uint32_t>(piece));
      reference = crc32(reference, data.data() + pos, static_cast<uInt>(piece));
      pos += piece;
      // Asking for the CRC midway must not disturb the computation.
      ASSERT_EQ(crc.endCrc(), static_cast<uint32_t>(reference)) << "pos=" << pos;
    }
    EXPECT_EQ(crc.endCrc(), expected);
    EXPECT_EQ(crc.endCrc(), expected);
  }
}

TEST(ZipCrcTest, EmptyAndNullInput) {
  const std::string abc = "abc";
  ZipCRC crc;
  // A fresh object has a preset register.
  EXPECT_EQ(crc.endCrc(), 0u);
  EXPECT_EQ(crc.crcBuffer(bytesOf(abc), 0), 0u);
  EXPECT_EQ(crc.crcBuffer(nullptr, 0), 0u);
  EXPECT_EQ(crc.crcBuffer(nullptr, 1000), 0u);

  crc.beginCrc();
  EXPECT_EQ(crc.endCrc(), 0u);
  crc.moreData(bytesOf(abc), 2);
  const uint32_t afterAb = crc.endCrc();
  crc.moreData(nullptr, 12345);
  crc.moreData(bytesOf(abc), 0);
  EXPECT_EQ(crc.endCrc(), afterAb);
  crc.moreData(bytesOf(abc) + 2, 1);
  EXPECT_EQ(crc.endCrc(), 0x352441C2u);

  // crcBuffer never touches the incremental register.
  crc.beginCrc();
  crc.moreData(bytesOf(abc), 1);
  const uint32_t afterA = crc.endCrc();
  crc.crcBuffer(bytesOf(abc), 3);
  EXPECT_EQ(crc.endCrc(), afterA);
}

}  // namespace
}  // namespace qx
