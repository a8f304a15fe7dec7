// The process ANSI code page: the Windows number of the 8-bit character set that file names and
// other system texts use. Windows answers it from GetACP; the POSIX layer derives it from the
// locale's character set as the environment names it (LC_ALL, then LC_CTYPE, then LANG, the
// C library's precedence), without loading any locale data, so a statically linked program
// answers the same as a dynamic one.
#pragma once

#include <cstdint>

namespace qx::platform {

// The code page that stands for UTF-8; also the answer for every character set that has no
// table of its own, since a code page without mapping data would drop every character.
constexpr uint32_t kCodePageUtf8 = 65001;

// The ANSI code page now: the override when one is set, else the code page of the locale's
// character set (see codePageFromLocale), read anew at each call.
uint32_t ansiCodePage();

// Makes ansiCodePage answer `codePage` until it is called again with 0, which removes the
// override. Meant for tests. Not synchronised with concurrent ansiCodePage calls beyond the
// atomicity of the stored number.
void setAnsiCodePageOverride(uint32_t codePage);

// The two functions below read POSIX locale names; only the POSIX layer has them.

// The code page of a locale name of the form language[_territory][.charset][@modifier]:
// the code page of its charset (codePageFromCharset), or kCodePageUtf8 when it names none
// ("C", "POSIX", "en_US") or is null or empty.
uint32_t codePageFromLocale(const char* localeName);

// The code page of a character set name, compared without regard to ASCII case, "-" and "_":
//   ISO-8859-n, n = 1..9   -> 28590 + n
//   ISO-8859-13, -15        -> 28603, 28605
//   CP1250 .. CP1258 (also WINDOWS-125x)                      -> 1250 .. 1258
//   CPnnn / IBMnnn for the DOS pages 437, 720, 737, 775, 850, 852, 855, 857, 858, 860, 861,
//   862, 863, 864, 865, 866, 869                               -> nnn
//   anything else (UTF-8 among them)                          -> kCodePageUtf8
uint32_t codePageFromCharset(const char* charset);

}  // namespace qx::platform
