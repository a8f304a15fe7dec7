/*
 * Tests that serial numbers come from one counter: objects made one after another, a copy
 * included, get consecutive serials, and construction on several threads never repeats a serial.
 */
#include "text/quorvex_object.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace qx {
namespace {

TEST(QuorvexObjectTest, SerialsCountUpFromTheFirst) {
  QuorvexObject a;
  QuorvexObject b;
  EXPECT_GE(a.serial(), QuorvexObject::kFirstSerial);
  EXPECT_EQ(b.serial(), a.serial() + 1);
  QuorvexObject c(a);
  EXPECT_EQ(c.serial(), b.serial() + 1) << "a copy is a new object";
}

TEST(QuorvexObjectTest, ConcurrentConstructionGivesDistinctSerials) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<uint32_t>> serials(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&serials, t] {
      for (int i = 0; i < kPerThread; ++i) serials[t].push_back(QuorvexObject().serial());
    });
  }
  for (auto& th : threads) th.join();
  std::set<uint32_t> all;
  for (const auto& v : serials) all.insert(v.begin(), v.end());
  // A set that is as large as the 8000 serials collected proves that none was handed out twice.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace qx
