// Helpers shared by the cipher and zip-encryption tests: hexadecimal text of byte strings and
// back, bytes of a std::string, and DataBuffer contents to and from byte vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/data_buffer.h"

namespace qx::testkit {

inline std::string toHex(const uint8_t* p, size_t nBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < nBytes; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

inline std::string toHex(const std::vector<uint8_t>& v) { return toHex(v.data(), v.size()); }

// Bytes of a hexadecimal text (either case, an even number of digits).
inline std::vector<uint8_t> fromHex(const std::string& hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

inline std::vector<uint8_t> bytesOf(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A buffer holding a copy of the bytes.
inline DataBuffer bufferOf(const std::vector<uint8_t>& v) {
  DataBuffer b;
  b.append(v.data(), static_cast<uint32_t>(v.size()));
  return b;
}

// The buffer's bytes.
inline std::vector<uint8_t> bytes(const DataBuffer& b) {
  return std::vector<uint8_t>(b.getData(), b.getData() + b.getSize());
}

}  // namespace qx::testkit
