// The stub signature: a fixed string every stub program of ours carries in its read-only data
// (app/stub_mark.cpp puts it there), so that the packager can tell a stub from any other
// program before it copies one in front of a payload. It is not the payload marker: a stub must
// never hold the marker, and the signature says nothing about where a payload starts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// No NUL inside: the bytes of the array without its terminator are the signature.
inline constexpr char kStubSignature[] = "Quorvex self-extractor stub, format 1";
inline constexpr size_t kStubSignatureBytes = sizeof kStubSignature - 1;

// True when the `nBytes` bytes at `data` contain the stub signature.
bool holdsStubSignature(const uint8_t* data, size_t nBytes);

}  // namespace qx
