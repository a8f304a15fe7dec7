// Common base of StringBuffer, XString, FileInfo and DataProcessor.
#pragma once

#include <cstdint>

namespace qx {

class QuorvexObject {
 public:
  // Takes the next serial number from the process-wide counter (first object: 100). The counter
  // is atomic, so objects may be constructed on several threads at once.
  QuorvexObject();
  // A copy is a new object and gets a serial number of its own.
  QuorvexObject(const QuorvexObject&);
  QuorvexObject& operator=(const QuorvexObject&) { return *this; }
  virtual ~QuorvexObject();

  // The serial number given at construction. Nothing depends on its value; it helps debugging.
  uint32_t serial() const { return serial_; }

  // The first serial number handed out in a process.
  static constexpr uint32_t kFirstSerial = 100;

 private:
  uint32_t serial_;
};

}  // namespace qx
