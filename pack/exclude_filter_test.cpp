/*
 * Table-driven tests of ExcludeFilter. Each case adds one pattern to a fresh filter and checks one
 * path. The cases cover last-component matching at any depth, folders-only patterns, whole-path
 * patterns where "*" stops at "/", sets, "?", escapes and an unclosed "[". A second test checks
 * that patterns naming nothing are refused and leave the filter empty.
 */
#include "pack/exclude_filter.h"

#include <string>

#include "gtest/gtest.h"

namespace qx {
namespace {

TEST(ExcludeFilter, MatchesNamesAtAnyDepthPathsFromTheTopAndFoldersOnlyWithASlash) {
  struct Case {
    const char* pattern;
    const char* name;
    bool isDirectory;
    bool excluded;
  };
  const Case cases[] = {
      // No "/" inside: the last component, at any depth.
      {"*.o", "main.o", false, true},
      {"*.o", "src/deep/main.o", false, true},
      {"*.o", "main.c", false, false},
      {"*.o", "main.o.txt", false, false},
      {".git", "sub/.git", true, true},
      // A trailing "/": folders only.
      {".git/", ".git", true, true},
      {".git/", "docs/.git", false, false},
      {"build/", "a/build", true, true},
      // A "/" inside: the whole relative path; "*" stops at "/".
      {"docs/*.tmp", "docs/a.tmp", false, true},
      {"docs/*.tmp", "docs/sub/a.tmp", false, false},
      {"docs/*.tmp", "other/docs/a.tmp", false, false},
      {"./docs/read me.txt", "docs/read me.txt", false, true},
      {"*/cache/", "a/cache", true, true},
      {"*/cache/", "a/b/cache", true, false},
      // Sets, "?", escapes.
      {"file[0-9].txt", "file7.txt", false, true},
      {"file[!0-9].txt", "file7.txt", false, false},
      {"file[!0-9].txt", "fileA.txt", false, true},
      {"?.txt", "a.txt", false, true},
      {"?.txt", "ab.txt", false, false},
      {"\\*.txt", "*.txt", false, true},
      {"\\*.txt", "a.txt", false, false},
      {"[.txt", "[.txt", false, true},  // an unclosed set is a plain "["
      {"*", "anything/at/all", false, true},
  };
  // A fresh filter per case keeps patterns from combining, so each row tests its pattern alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.name);
    ExcludeFilter f;
    ASSERT_TRUE(f.add(c.pattern));
    EXPECT_EQ(f.excludes(c.name, c.isDirectory), c.excluded);
  }
}

TEST(ExcludeFilter, RefusesPatternsThatNameNothing) {
  // ".//" becomes "/" once "./" is stripped, and then empty once the trailing slash is removed, so
  // it is refused like "/".
  for (const char* pattern : {"", "/", "./", ".//"}) {
    SCOPED_TRACE(pattern);
    ExcludeFilter f;
    EXPECT_FALSE(f.add(pattern));
    EXPECT_TRUE(f.empty());
  }
}

}  // namespace
}  // namespace qx
