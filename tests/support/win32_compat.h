// The few POSIX helpers that the test files use and MinGW's C library lacks, so that the same
// test files build for Windows. Given to every Windows test file by the build; never part of
// the product.
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <random>

// Replaces the trailing "XXXXXX" of `pattern` and creates that folder; the pattern, or null.
inline char* mkdtemp(char* pattern) {
  constexpr size_t kSuffixChars = 6;
  size_t n = strlen(pattern);
  if (n < kSuffixChars || strcmp(pattern + n - kSuffixChars, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = n - kSuffixChars; i < n; ++i) pattern[i] = kChars[rng() % (sizeof kChars - 1)];
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

namespace qx::testkit::win32 {
// The test files write and read their fixtures with open() and fopen() as bytes, as POSIX
// does; Windows' C library would translate line ends unless binary is the default.
inline const int kBinaryByDefault = _fmode = _O_BINARY;

// Tests point the temporary folder elsewhere through TMPDIR, POSIX's name for it; Windows' temp
// folder comes from TMP, so an assignment to TMPDIR goes to TMP too, and removing TMPDIR puts
// back the TMP the process started with.
inline const char* startTmp() {
  static const char* tmp = getenv("TMP") ? _strdup(getenv("TMP")) : nullptr;
  return tmp;
}
inline bool isTmpDir(const char* name) { return strcmp(name, "TMPDIR") == 0; }
}  // namespace qx::testkit::win32

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  if (qx::testkit::win32::isTmpDir(name)) {
    qx::testkit::win32::startTmp();
    _putenv_s("TMP", value);
  }
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) {
  if (qx::testkit::win32::isTmpDir(name)) {
    const char* tmp = qx::testkit::win32::startTmp();
    _putenv_s("TMP", tmp ? tmp : "");
  }
  return _putenv_s(name, "") == 0 ? 0 : -1;
}
#endif
