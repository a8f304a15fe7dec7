// Text at the border of the Windows calls: the platform interface speaks UTF-8, the system's
// wide entry points UTF-16. The conversion is exact both ways (unpaired surrogates and invalid
// UTF-8 are refused, never replaced), so a name that reaches the system is the caller's name.
#pragma once

#include <string>

namespace qx::platform::win32 {

// *wide receives the UTF-16 form of `utf8`. False (with ERROR_NO_UNICODE_TRANSLATION as the
// last error) when `utf8` is not valid UTF-8.
bool toWide(const char* utf8, std::wstring* wide);

// *wide receives the UTF-16 path for a wide file call. A path of MAX_PATH characters or more
// is made absolute and given the "\\?\" prefix, without which the calls refuse it. False when
// `utf8` is not valid UTF-8.
bool toWidePath(const char* utf8, std::wstring* wide);

// *utf8 receives the UTF-8 form of `wide`. False when `wide` holds an unpaired surrogate.
bool toUtf8(const wchar_t* wide, std::string* utf8);

// *ansi receives `utf8` in the ANSI code page. False when a character has no exact form there
// (nothing is substituted) or `utf8` is invalid.
bool toAnsi(const char* utf8, std::string* ansi);

}  // namespace qx::platform::win32
