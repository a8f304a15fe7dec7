#include "crypto/secure_memory.h"

#include <atomic>

#include "text/data_buffer.h"
#include "text/string_buffer.h"

namespace qx {

void secureWipe(void* p, size_t nBytes) {
  if (p == nullptr) return;
  // Stores through a volatile pointer are observable behaviour, so they survive even when the
  // storage is freed right after; the fence keeps them from being moved past the free.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < nBytes; ++i) v[i] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void secureWipe(DataBuffer& b) {
  secureWipe(b.getData(), b.getCapacity());
  b.clear();
}

void secureWipe(StringBuffer& s) {
  // The storage is the buffer's own and writable; getString only hands it out read-only.
  if (s.getSize() > 0) secureWipe(const_cast<char*>(s.getString()), size_t(s.getSize()));
  s.clear();
}

bool equalConstantTime(const uint8_t* a, const uint8_t* b, size_t nBytes) {
  uint8_t diff = 0;
  for (size_t i = 0; i < nBytes; ++i) diff |= uint8_t(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace qx
