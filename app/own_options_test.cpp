#include "app/own_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <random>
#include <string>

#include "platform/platform.h"

namespace qx {
namespace {

constexpr uint64_t kUnitsPerSecond = 10000000;

uint64_t fileTimeOf(int64_t unixSeconds) {
  return platform::kFileTimeUnixEpoch + static_cast<uint64_t>(unixSeconds) * kUnitsPerSecond;
}

TEST(UtcText, CalendarEdges) {
  struct Case {
    int64_t seconds;
    const char* expected;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},
      {5097599, "1970-02-28 23:59:59"},
      {68169600, "1972-02-29 00:00:00"},  // a leap day
      {68256000, "1972-03-01 00:00:00"},
      {951782400, "2000-02-29 00:00:00"},  // leap by the 400-year rule
      {978307199, "2000-12-31 23:59:59"},
      {1700000000, "2023-11-14 22:13:20"},
      {4107456000, "2100-02-28 00:00:00"},  // no leap day by the 100-year rule
      {4107542400, "2100-03-01 00:00:00"},
      {253402300799, "9999-12-31 23:59:59"},
      {253402300800, "10000-01-01 00:00:00"},
      {1833029933770, "60056-05-28 05:36:10"},  // the largest FILETIME's second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(utcText(fileTimeOf(c.seconds)), c.expected);
  }
  EXPECT_EQ(utcText(UINT64_MAX), "60056-05-28 05:36:10");
}

// The C library's rendering of the same instant, for the instants its gmtime covers everywhere
// (Windows' stops at 3000, and a 32-bit time_t in 2038).
std::string libcUtcText(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  const std::tm* tm = std::gmtime(&t);
  if (!tm) return "gmtime failed";
  char text[48];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", tm);
  return text;
}

TEST(UtcText, RandomInstantsMatchTheCLibraryAndSubSecondUnitsAreDropped) {
  constexpr int64_t kYear3000 = 32503680000;
  const int64_t last = std::min<int64_t>(kYear3000 - 1, std::numeric_limits<std::time_t>::max());
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> seconds(0, last);
  for (int i = 0; i < 20000; ++i) {
    const int64_t s = seconds(rng);
    SCOPED_TRACE(s);
    ASSERT_EQ(utcText(fileTimeOf(s) + kUnitsPerSecond - 1), libcUtcText(s));
  }
}

TEST(UtcText, TimesBefore1970ShowAsTheEpoch) {
  EXPECT_EQ(utcText(0), "1970-01-01 00:00:00");
  EXPECT_EQ(utcText(platform::kFileTimeUnixEpoch - 1), "1970-01-01 00:00:00");
}

}  // namespace
}  // namespace qx
