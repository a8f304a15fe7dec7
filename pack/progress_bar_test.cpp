#include "pack/progress_bar.h"

#include <string>

#include "gtest/gtest.h"

namespace qx {
namespace {

// The line never reaches the terminal's last column, whatever the width, and keeps the
// percentage as long as there is room for it.
TEST(ProgressBar, FitsTheTerminalWidth) {
  constexpr uint64_t kTotal = 300u << 20;
  struct Case {
    size_t columns;
    bool hasBar;
    bool hasPercent;
  };
  const Case cases[] = {
      {200, true, true}, {80, true, true}, {40, true, true},
      {30, false, true}, {12, false, false}, {1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string line = ProgressBar::render("Packing", kTotal / 2, kTotal, c.columns);
    EXPECT_LT(line.size(), c.columns);
    EXPECT_EQ(line.find('[') != std::string::npos, c.hasBar) << line;
    EXPECT_EQ(line.find(" 50%") != std::string::npos, c.hasPercent) << line;
  }
  const std::string wide = ProgressBar::render("Packing", kTotal / 2, kTotal, 200);
  EXPECT_EQ(wide, "Packing [###############---------------]  50%  150.0/300.0 MiB");
}

}  // namespace
}  // namespace qx
