// Memory operations for secrets: wiping that the compiler may not drop, and comparison whose
// time does not depend on where two values differ (verifiers, authentication codes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

class DataBuffer;
class StringBuffer;

// Overwrites n bytes at p with zero in a way the compiler may not drop as a dead store (key
// schedules and key copies are wiped just before their storage dies). Null p or n = 0: nothing.
void secureWipe(void* p, size_t nBytes);

// Wipes the whole storage of `b` (its capacity, not only its size: bytes beyond the size may
// hold an older secret) and empties it.
void secureWipe(DataBuffer& b);
// Wipes the text of `s` and empties it.
void secureWipe(StringBuffer& s);

// True when the n bytes at a and b are equal. CT: the time depends on n only, never on where
// the first difference lies.
bool equalConstantTime(const uint8_t* a, const uint8_t* b, size_t nBytes);

}  // namespace qx
