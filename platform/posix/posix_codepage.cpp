// The ANSI code page on POSIX, from the locale environment variables alone. setlocale and
// nl_langinfo are avoided on purpose: a statically linked stub cannot load locale data, and the
// answer must not depend on whether the program called setlocale.
#include "platform/codepage.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qx::platform {

namespace {

std::atomic<uint32_t> g_override{0};

// DOS code pages that carry table data.
constexpr uint32_t kDosCodePages[] = {437, 720, 737, 775, 850, 852, 855, 857, 858,
                                      860, 861, 862, 863, 864, 865, 866, 869};
constexpr uint32_t kFirstWindowsCodePage = 1250;
constexpr uint32_t kLastWindowsCodePage = 1258;
// ISO 8859 part n is Windows code page 28590 + n.
constexpr uint32_t kIso8859Base = 28590;
constexpr uint32_t kIso8859Part13 = 28603;
constexpr uint32_t kIso8859Part15 = 28605;

// Lower-case ASCII letters, digits only; "-", "_" and anything else dropped.
std::string normalise(const char* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// The decimal number that makes up all of `s` after `prefix`, or 0.
uint32_t numberAfter(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() <= n || s.compare(0, n, prefix) != 0 || s.size() - n > 5) return 0;
  uint32_t v = 0;
  for (size_t i = n; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + static_cast<uint32_t>(s[i] - '0');
  }
  return v;
}

bool isDosCodePage(uint32_t n) {
  for (uint32_t cp : kDosCodePages) {
    if (cp == n) return true;
  }
  return false;
}

}  // namespace

uint32_t codePageFromCharset(const char* charset) {
  if (!charset) return kCodePageUtf8;
  std::string s = normalise(charset, std::strlen(charset));
  if (uint32_t part = numberAfter(s, "iso8859")) {
    if (part >= 1 && part <= 9) return kIso8859Base + part;
    if (part == 13) return kIso8859Part13;
    if (part == 15) return kIso8859Part15;
    return kCodePageUtf8;
  }
  uint32_t n = numberAfter(s, "cp");
  if (!n) n = numberAfter(s, "windows");
  if (n >= kFirstWindowsCodePage && n <= kLastWindowsCodePage) return n;
  if (!n) n = numberAfter(s, "ibm");
  if (isDosCodePage(n)) return n;
  return kCodePageUtf8;
}

uint32_t codePageFromLocale(const char* localeName) {
  if (!localeName) return kCodePageUtf8;
  const char* dot = std::strchr(localeName, '.');
  if (!dot) return kCodePageUtf8;
  const char* end = std::strchr(dot, '@');
  size_t n = end ? static_cast<size_t>(end - dot - 1) : std::strlen(dot + 1);
  return codePageFromCharset(std::string(dot + 1, n).c_str());
}

uint32_t ansiCodePage() {
  if (uint32_t cp = g_override.load(std::memory_order_relaxed)) return cp;
  // The C library's precedence: the first of these that is set and not empty decides.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return codePageFromLocale(value);
  }
  return kCodePageUtf8;
}

void setAnsiCodePageOverride(uint32_t codePage) {
  g_override.store(codePage, std::memory_order_relaxed);
}

}  // namespace qx::platform
