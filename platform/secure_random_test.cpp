#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace qx::platform {
namespace {

TEST(SecureRandomBytes, FillsLargeRequestsAndNeverRepeats) {
  // Requests above 256 bytes may be answered in parts by the system; every byte must be filled.
  std::vector<uint8_t> a(100000, 0), b(100000, 0);
  ASSERT_TRUE(secureRandomBytes(a.data(), a.size()));
  ASSERT_TRUE(secureRandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  // Each byte value turns up about 390 times; a part left unfilled would show as a pile of
  // zeros.
  size_t zeros = 0;
  for (uint8_t x : a) zeros += x == 0;
  EXPECT_LT(zeros, 1000u);
  EXPECT_TRUE(secureRandomBytes(nullptr, 0));
}

}  // namespace
}  // namespace qx::platform
