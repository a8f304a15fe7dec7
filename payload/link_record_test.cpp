/*
 * Table-driven tests of the link field and of resolveLinkTarget. Accepted cases compare the
 * resolved path and the folders passed through, and rejected cases compare only the result.
 */
#include "payload/link_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx {
namespace {

TEST(LinkField, SplitsAtTheFirstSeparatorAndNeedsBothParts) {
  std::string name, target;
  ASSERT_TRUE(splitLinkField(joinLinkField("lib/libz.so", "libz.so.1"), &name, &target));
  EXPECT_EQ(name, "lib/libz.so");
  EXPECT_EQ(target, "libz.so.1");
  // Each field either has no 0xFF or leaves its name or its target empty.
  for (const std::string& field : {std::string("no separator"), std::string("\xFFtarget"),
                                  std::string("name\xFF"), std::string("\xFF")}) {
    EXPECT_FALSE(splitLinkField(field, &name, &target)) << field;
  }
}

// The rule both the packager and the extractor apply; `resolved` and `traversed` are what the
// extractor then checks against the other links and the disk.
TEST(LinkTarget, StaysInsideTheDestinationTakenFromTheLinksFolder) {
  struct Case {
    const char* name;
    const char* target;
    bool inside;
    const char* resolved;
    std::vector<std::string> traversed;
  } cases[] = {
      {"lib/libz.so", "libz.so.1", true, "lib/libz.so.1", {"lib"}},
      {"docs/lib", "../lib", true, "lib", {"docs"}},
      {"a/b/up", "../../c/./d/", true, "c/d", {"a", "a/b", "c"}},
      {"self", ".", true, "", {}},
      {"top", "x/../y", true, "y", {"x"}},  // "x" is passed through, then left again
      {"a/deep", "p/q/../../../z", true, "z", {"a", "a/p", "a/p/q"}},
      {"up", "..", false, "", {}},
      {"a/b", "../../outside", false, "", {}},
      {"x", "y/../../outside", false, "", {}},
      {"abs", "/etc/passwd", false, "", {}},
      {"back", "..\\outside", false, "", {}},
      {"../name", "x", false, "", {}},
      {"a//b", "x", false, "", {}},
      {"./b", "x", false, "", {}},
      {"C:b", "x", false, "", {}},
      {"empty", "", false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " -> " + c.target);
    std::string resolved;
    std::vector<std::string> traversed;
    ASSERT_EQ(resolveLinkTarget(c.name, c.target, &resolved, &traversed), c.inside);
    // On failure the outputs are unspecified, so they are not compared.
    if (!c.inside) continue;
    EXPECT_EQ(resolved, c.resolved);
    EXPECT_EQ(traversed, c.traversed);
  }
  std::string resolved;
  // A 3-byte view with an embedded NUL must be refused; traversed is left at its null default.
  EXPECT_FALSE(resolveLinkTarget("n", std::string_view("a\0b", 3), &resolved));
}

}  // namespace
}  // namespace qx
