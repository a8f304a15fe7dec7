/*
 * Tests the pointer array: bounds-checked reads that also hold null slots, the capacity schedule
 * across many appends, and deleteObjects ending the objects' lives while the slot storage stays.
 */
#include "text/ext_ptr_array.h"

#include <gtest/gtest.h>

#include "text/string_buffer.h"

namespace qx {
namespace {

TEST(ExtPtrArrayTest, AppendAndGetAt) {
  ExtPtrArray arr;
  EXPECT_EQ(arr.getSize(), 0);
  EXPECT_EQ(arr.getCapacity(), 0);
  EXPECT_EQ(arr.getAt(0), nullptr);

  QuorvexObject a, b;
  arr.appendObject(&a);
  arr.appendObject(nullptr);
  arr.appendObject(&b);
  EXPECT_EQ(arr.getSize(), 3);
  EXPECT_EQ(arr.getAt(0), &a);
  EXPECT_EQ(arr.getAt(1), nullptr);
  EXPECT_EQ(arr.getAt(2), &b);
  EXPECT_EQ(arr.getAt(3), nullptr);
  EXPECT_EQ(arr.getAt(-1), nullptr);
}

// Capacities double from 5 until the growth reaches its cap of 100000 slots, then grow by it.
TEST(ExtPtrArrayTest, CapacityDoublesThenGrowsLinearly) {
  struct Case {
    int count;
    int capacity;
  };
  // Trace: the capacity goes 5, 10, 20, 40 and so on, doubling to 81920 (5·2^14), then to 163840.
  // Growth is then capped at 100000, so the next capacities are 263840 and 363840.
  const Case cases[] = {{1, 5},          {5, 5},          {6, 10},         {11, 20},
                        {21, 40},        {81920, 81920},  {81921, 163840}, {163841, 263840},
                        {263841, 363840}};
  ExtPtrArray arr;
  QuorvexObject marker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    while (arr.getSize() < c.count) arr.appendObject(&marker);
    EXPECT_EQ(arr.getCapacity(), c.capacity);
  }
  EXPECT_EQ(arr.getAt(arr.getSize() - 1), &marker);
  EXPECT_EQ(arr.getAt(0), &marker) << "pointers survive each enlargement";
}

TEST(ExtPtrArrayTest, DeleteObjectsFreesTheObjectsAndEmpties) {
  ExtPtrArray arr;
  // StringBuffer derives from QuorvexObject, so deleteObjects deletes it through a base pointer
  // with a virtual destructor.
  for (int i = 0; i < 7; ++i) arr.appendObject(new StringBuffer("token"));
  arr.deleteObjects();  // the leak checker of the sanitizer build verifies the deletes
  EXPECT_EQ(arr.getSize(), 0);
  // The sixth append raised the capacity from 5 to 10, and deleteObjects keeps that storage.
  EXPECT_EQ(arr.getCapacity(), 10);
  arr.appendObject(nullptr);
  EXPECT_EQ(arr.getSize(), 1);
}

}  // namespace
}  // namespace qx
