// Test data made from a seed, so that every run and every reader of a failure sees the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace qx::testkit {

// `nBytes` bytes drawn from a generator seeded with `seed`: nothing for a compressor to find.
inline std::vector<uint8_t> randomBytes(size_t nBytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(nBytes);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// `nBytes` bytes of `words` strung together in an order drawn from a generator seeded with
// `seed` (the last word cut at `nBytes`): text that compresses well, but not trivially.
template <size_t N>
std::vector<uint8_t> wordBytes(size_t nBytes, uint32_t seed, const char* const (&words)[N]) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < nBytes) {
    const char* w = words[rng() % N];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(nBytes);
  return out;
}

}  // namespace qx::testkit
