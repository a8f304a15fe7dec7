#include "app/own_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <random>
#include <string>

#include "platform/platform.h"

namespace qx {
namespace {

constexpr uint64_t kUnitsPerSecond = 10000000;

// The C library's rendering of the same instant: the reference the listing must match.
std::string libcUtcText(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "gmtime failed";
  char text[48];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

uint64_t fileTimeOf(int64_t unixSeconds) {
  return platform::kFileTimeUnixEpoch + static_cast<uint64_t>(unixSeconds) * kUnitsPerSecond;
}

TEST(UtcText, CalendarEdgesMatchTheCLibrary) {
  struct Case {
    const char* name;
    int64_t seconds;
  } cases[] = {
      {"epoch", 0},
      {"end of 1970-02-28", 59 * 86400 - 1},
      {"1972-02-29, a leap day", 68169600},
      {"1972-03-01", 68256000},
      {"2000-02-29, leap by the 400-year rule", 951782400},
      {"2000-12-31 23:59:59", 978307199},
      {"2023-11-14 22:13:20", 1700000000},
      {"2100-02-28, no leap day by the 100-year rule", 4107456000},
      {"2100-03-01", 4107542400},
      {"9999-12-31 23:59:59", 253402300799},
      {"10000-01-01, five digits", 253402300800},
      {"the largest FILETIME",
       static_cast<int64_t>((UINT64_MAX - platform::kFileTimeUnixEpoch) / kUnitsPerSecond)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utcText(fileTimeOf(c.seconds)), libcUtcText(c.seconds));
  }
}

TEST(UtcText, RandomInstantsMatchTheCLibraryAndSubSecondUnitsAreDropped) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> seconds(0, 400LL * 366 * 86400 * 3);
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
