#include "crypto/secure_memory.h"

#include <atomic>

namespace qx {

void secureWipe(void* p, size_t nBytes) {
  if (p == nullptr) return;
  // Stores through a volatile pointer are observable behaviour, so they survive even when the
  // storage is freed right after; the fence keeps them from being moved past the free.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < nBytes; ++i) v[i] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool equalConstantTime(const uint8_t* a, const uint8_t* b, size_t nBytes) {
  uint8_t diff = 0;
  for (size_t i = 0; i < nBytes; ++i) diff |= uint8_t(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace qx
