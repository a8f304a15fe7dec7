// The one rule for entry names: what the stub's extractor and qxpack's scanner both apply (the
// reader applies it to every directory and file record whose name it can read in plaintext),
// so that a payload the scanner passes is one the extractor creates in full.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/payload_reader.h"

namespace qx {

// Judges the name of an entry of `type` (directory or file), `nBytes` bytes at `name` as read
// from its record (after decryption). kNone when it is one the extractor can create, else:
//   kNameUnsafe     it holds a NUL byte (every path operation would cut it there and create
//                   a name other than the one checked), or it would leave the destination
//                   (isContainedEntryName);
//   kNameNotUtf8    it is not well-formed UTF-8 (RFC 3629), which the path layer cannot
//                   convert to the system's form without changing it;
//   kNameMalformed  it is empty or longer than kMaxNameBytes, has an empty or "." component
//                   between "/" separators (a directory's one trailing "/" aside), a component
//                   over kMaxComponentBytes, or it is a file's name ending in a separator (no
//                   file can be made so).
// Requires: `name` points at `nBytes` readable bytes followed by a NUL.
PayloadCheck checkEntryName(uint8_t type, const char* name, size_t nBytes);

// The longest component a name may have: what POSIX file systems allow (NAME_MAX), and never
// more UTF-16 units than Windows allows, as UTF-8 takes at least one byte per unit.
constexpr size_t kMaxComponentBytes = 255;
// The longest name: the longest path a POSIX system takes in one call (PATH_MAX less its NUL).
constexpr size_t kMaxNameBytes = 4095;

// True when the `nBytes` at `text` are well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool isWellFormedUtf8(const char* text, size_t nBytes);

}  // namespace qx
