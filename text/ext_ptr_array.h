// A growable array of object pointers. It never owns the objects its slots point to: its
// destructor frees the slot storage only, and whoever fills it deletes the objects (for example
// with deleteObjects()).
#pragma once

#include <cstdint>

#include "text/quorvex_object.h"

namespace qx {

class ExtPtrArray {
 public:
  ExtPtrArray() = default;
  ExtPtrArray(const ExtPtrArray&) = delete;
  ExtPtrArray& operator=(const ExtPtrArray&) = delete;
  // Frees the slot storage; the objects stay alive.
  virtual ~ExtPtrArray();

  // Number of slots in use.
  int getSize() const { return count_; }
  // Slot i when 0 <= i < getSize(), else null.
  QuorvexObject* getAt(int i) const;
  // Appends p (may be null) in a new last slot. The first append makes 5 slots; later
  // enlargements add `growth` slots, and growth follows the capacity (doubling it) up to
  // kMaxGrowth slots.
  void appendObject(QuorvexObject* p);

  // Number of slots allocated (0 before the first append).
  int getCapacity() const { return capacity_; }

  // Deletes every object the slots point to and empties the array (storage is kept). For the
  // owner of the objects, e.g. the caller of StringBuffer::split.
  void deleteObjects();

  static constexpr int32_t kInitialSlots = 5;
  static constexpr int32_t kMaxGrowth = 100000;

 private:
  int32_t growth_ = kInitialSlots;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  QuorvexObject** slots_ = nullptr;
};

}  // namespace qx
