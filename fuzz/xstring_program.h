// The program the XString target runs, shared with the seed writer. Input layout: one byte that
// picks the ANSI code page (index into kXStringAnsiCodePages, modulo its size), then steps; each
// step is an operation byte (modulo kNumXStringOps) and its arguments: a text is a length byte
// and that many bytes (UTF-16 texts are little-endian units), kAppendXString adds a byte whose
// low bit asks for the other text's ANSI form first, kReplaceChar takes the two bytes from, to.
#pragma once

#include <cstdint>

namespace qx::fuzz {

// UTF-8, Latin, Cyrillic, EBCDIC, a multi-byte page without data, US-ASCII.
constexpr uint32_t kXStringAnsiCodePages[] = {65001, 1252, 1251, 37, 932, 20127};

enum XStringOp : uint8_t {
  kSetAnsi, kSetUtf8, kSetWide, kClear, kGetAnsi, kGetUtf8, kGetUtf16, kIsAnsiOk, kNumChars,
  kAppendAnsi, kAppendUtf8, kAppendWide, kAppendXString, kReplaceChar, kCopy, kNumXStringOps
};

}  // namespace qx::fuzz
