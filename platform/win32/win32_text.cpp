// UTF-8, UTF-16 and ANSI text for the Windows calls.
#include "platform/win32/win32_text.h"

#include <windows.h>

namespace qx::platform::win32 {

bool toWide(const char* utf8, std::wstring* wide) {
  wide->clear();
  // Null or empty input gives an empty string and true without asking the system.
  if (utf8 == nullptr || *utf8 == '\0') return true;
  // With a length of -1 the count includes the terminator: "ab" gives n = 3, the buffer is written
  // at 3 and then cut to 2.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (n <= 0) return false;
  wide->resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide->data(), n);
  wide->resize(static_cast<size_t>(n) - 1);  // the terminator
  return true;
}

bool toWidePath(const char* utf8, std::wstring* wide) {
  if (!toWide(utf8, wide)) return false;
  // CreateDirectoryW stops 12 characters earlier than the other calls (room for an 8.3 name).
  constexpr size_t kLongPathChars = MAX_PATH - 12;
  // Paths shorter than 248 characters (260 minus 12), or already prefixed, pass through unchanged.
  if (wide->size() < kLongPathChars || wide->rfind(L"\\\\?\\", 0) == 0) return true;
  // With no buffer the call answers the size needed, terminator included; the second call answers
  // the length without it.
  DWORD n = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (n == 0) return true;  // the call itself will report what is wrong with the path
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide->c_str(), n, full.data(), nullptr);
  // A result that did not fit leaves the path as it was.
  if (n == 0 || n >= full.size()) return true;
  full.resize(n);
  bool unc = full.rfind(L"\\\\", 0) == 0;  // \\server\share\...
  *wide = unc ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
  return true;
}

bool toUtf8(const wchar_t* wide, std::string* utf8) {
  utf8->clear();
  if (wide == nullptr || *wide == L'\0') return true;
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return false;
  utf8->resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, utf8->data(), n, nullptr,
                      nullptr);
  utf8->resize(static_cast<size_t>(n) - 1);
  return true;
}

bool toAnsi(const char* utf8, std::string* ansi) {
  ansi->clear();
  std::wstring wide;
  if (!toWide(utf8, &wide)) return false;
  if (wide.empty()) return true;
  BOOL lossy = FALSE;
  // WC_NO_BEST_FIT_CHARS stops look-alike substitutes, and `lossy` reports any default character,
  // so such text is refused and runProgramAndWait falls back to the wide call.
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0,
                              nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  ansi->resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, ansi->data(), n, nullptr,
                      nullptr);
  ansi->resize(static_cast<size_t>(n) - 1);
  return true;
}

}  // namespace qx::platform::win32
