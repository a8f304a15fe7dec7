/*
 * Searches the range for the signature's bytes, its terminating NUL excluded, at any offset.
 */
#include "payload/stub_signature.h"

#include <algorithm>

namespace qx {

bool holdsStubSignature(const uint8_t* data, size_t nBytes) {
  const uint8_t* end = data + nBytes;
  const auto* sig = reinterpret_cast<const uint8_t*>(kStubSignature);
  return std::search(data, end, sig, sig + kStubSignatureBytes) != end;
}

}  // namespace qx
