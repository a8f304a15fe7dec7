/*
 * Implements the pointer array's slot storage: slots come from calloc, an enlargement copies them
 * into a larger block, reads are bounds-checked, and deleteObjects ends the pointed-to objects'
 * lives, while the destructor frees only the block.
 */
#include "text/ext_ptr_array.h"

#include <cstdlib>
#include <cstring>

#include "text/fatal.h"

namespace qx {

ExtPtrArray::~ExtPtrArray() { std::free(slots_); }

QuorvexObject* ExtPtrArray::getAt(int i) const {
  if (i < 0 || i >= count_) return nullptr;
  return slots_[i];
}

void ExtPtrArray::appendObject(QuorvexObject* p) {
  if (!slots_) {
    slots_ = static_cast<QuorvexObject**>(std::calloc(kInitialSlots, sizeof(QuorvexObject*)));
    if (!slots_) fatal("out of memory");
    capacity_ = kInitialSlots;
  }
  // The count is tested before it is incremented, so the int32 count can never overflow.
  if (count_ == INT32_MAX) fatal("pointer array too large");
  ++count_;
  if (count_ > capacity_) {
    // The sum is computed in 64 bits so that it cannot overflow before the clamp. Example:
    // capacity 5 plus growth 5 gives 10.
    int64_t newCapacity = static_cast<int64_t>(capacity_) + growth_;
    if (newCapacity <= count_) newCapacity = static_cast<int64_t>(count_) + 1;
    if (newCapacity > INT32_MAX) newCapacity = INT32_MAX;
    auto* fresh = static_cast<QuorvexObject**>(
        std::calloc(static_cast<size_t>(newCapacity), sizeof(QuorvexObject*)));
    if (!fresh) fatal("out of memory");
    // count_ has already been incremented, so only the count_ - 1 old slots are copied; the new
    // slot is written below.
    std::memcpy(fresh, slots_, static_cast<size_t>(count_ - 1) * sizeof(QuorvexObject*));
    std::free(slots_);
    slots_ = fresh;
    capacity_ = static_cast<int32_t>(newCapacity);
    // Growth follows the capacity, so each enlargement doubles the array until the cap.
    if (growth_ < kMaxGrowth) growth_ = capacity_ < kMaxGrowth ? capacity_ : kMaxGrowth;
  }
  slots_[count_ - 1] = p;
}

void ExtPtrArray::deleteObjects() {
  for (int32_t i = 0; i < count_; ++i) {
    delete slots_[i];
    slots_[i] = nullptr;
  }
  count_ = 0;
}

}  // namespace qx
