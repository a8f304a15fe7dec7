// zlib's raw inflate for the compression tests: the oracle for what the library's deflate stages
// write (zlib is a test oracle only, never part of the product).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::testkit {

// The bytes of the raw deflate stream (RFC 1951, no wrapper) at p; a test failure when zlib does
// not reach the stream's end.
inline std::vector<uint8_t> zlibInflateRaw(const uint8_t* p, size_t nBytes) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::vector<uint8_t> out, buf(1 << 16);
  z.next_in = const_cast<uint8_t*>(p);
  z.avail_in = static_cast<uInt>(nBytes);
  int rc;
  do {
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

inline std::vector<uint8_t> zlibInflateRaw(const std::vector<uint8_t>& in) {
  return zlibInflateRaw(in.data(), in.size());
}

}  // namespace qx::testkit
