// zlib's raw deflate for GoogleTest programs: the stream in one expression, with a test failure
// when zlib does not make it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/zlib_deflate.h"

namespace qx::testkit {

// The raw deflate stream of `in` made by zlib with these parameters (as zlibDeflateRawInto);
// adds a test failure when zlib refuses the parameters or does not end the stream.
inline std::vector<uint8_t> zlibDeflateRaw(const std::vector<uint8_t>& in, int level,
                                           int strategy = Z_DEFAULT_STRATEGY, int memLevel = 8,
                                           int windowBits = 15) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(zlibDeflateRawInto(in, &out, level, strategy, memLevel, windowBits))
      << "zlib did not make the stream (level " << level << ", strategy " << strategy << ")";
  return out;
}

}  // namespace qx::testkit
