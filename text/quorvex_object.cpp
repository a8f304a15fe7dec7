#include "text/quorvex_object.h"

#include <atomic>

namespace qx {
namespace {

// Process-wide; atomic so that objects can be made on several threads.
std::atomic<uint32_t> gNextSerial{QuorvexObject::kFirstSerial};

uint32_t takeSerial() { return gNextSerial.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

QuorvexObject::QuorvexObject() : serial_(takeSerial()) {}

QuorvexObject::QuorvexObject(const QuorvexObject&) : serial_(takeSerial()) {}

QuorvexObject::~QuorvexObject() = default;

}  // namespace qx
