// CRC-32 as zip and gzip use it (ISO 3309 / ITU-T V.42): reflected polynomial 0xEDB88320,
// register preset to 0xFFFFFFFF, result complemented. The CRC of "123456789" is 0xCBF43926.
//
// Two 256-entry tables with identical content exist. kZipCrcTable is a constant computed at
// compile time (it sits in the program's initialised data); the traditional zip password cipher
// steps its keys with it through ZipCRC::crcStep. The process-wide table is built by the first
// ZipCRC constructed, with the most-significant-bit-first generator (bit-reversed byte, shifted
// left through 0x04C11DB7, bit-reversed result); it is what ZipCRC::table() answers.
//
// Bulk data does not go byte by byte through either table: moreData and crcBuffer use carry-less
// multiplication folding where the processor has it, and slicing-by-16 tables otherwise. Both
// give exactly the result of the one-table step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qx {

// The reflected zip polynomial: x^32 + x^26 + x^23 + ... + 1 with x^0 in the top bit.
constexpr uint32_t kZipCrcPolynomial = 0xEDB88320u;
// The same polynomial in its most-significant-bit-first form (without the x^32 term).
constexpr uint32_t kZipCrcPolynomialMsbFirst = 0x04C11DB7u;
// Register value before the first byte; the result is the register's one's complement.
constexpr uint32_t kZipCrcPreset = 0xFFFFFFFFu;
constexpr size_t kZipCrcTableSize = 256;

// Entry i is the register after feeding byte i into a zero register, least significant bit
// first: entry 1 is 0x77073096, entry 255 is 0x2D02EF8D.
extern const std::array<uint32_t, kZipCrcTableSize> kZipCrcTable;

class ZipCRC {
 public:
  // Builds the process-wide table if no ZipCRC has built it yet. Safe to construct from several
  // threads at once. The register is preset, so endCrc without beginCrc gives 0.
  ZipCRC();
  virtual ~ZipCRC();

  // Starts an incremental computation: register = 0xFFFFFFFF.
  void beginCrc();
  // Feeds n bytes at data, in order. A null data pointer feeds nothing, whatever n is.
  void moreData(const uint8_t* data, uint32_t n);
  // The CRC of everything fed since beginCrc (the register's complement). The register is not
  // changed, so more data may follow and endCrc may be asked again.
  uint32_t endCrc() const;
  // The complete CRC of n bytes at data, independent of the incremental register. n = 0 or a
  // null data pointer gives 0 (the CRC of no bytes).
  uint32_t crcBuffer(const uint8_t* data, uint32_t n) const;

  // One table step, as the traditional zip cipher uses it for its keys:
  // (reg >> 8) ^ kZipCrcTable[(reg ^ byte) & 0xFF]. No preset and no complement.
  static uint32_t crcStep(uint32_t reg, uint8_t byte) {
    return (reg >> 8) ^ kZipCrcTable[(reg ^ byte) & 0xFFu];
  }

  // The process-wide table (256 entries). Builds it on first use, thread-safely; it lives until
  // the process ends.
  static const uint32_t* table();

  // Advances a raw register over n bytes (no preset, no complement) with the fastest method
  // available. updateRegister(0xFFFFFFFF, p, n) ^ 0xFFFFFFFF is the CRC of the n bytes.
  static uint32_t updateRegister(uint32_t reg, const uint8_t* data, size_t n);
  // The same with the portable table method only, whatever the processor offers.
  static uint32_t updateRegisterPortable(uint32_t reg, const uint8_t* data, size_t n);
  // True when updateRegister folds with carry-less multiplication on this processor.
  static bool hasCarrylessMultiply();

 private:
  uint32_t running_ = kZipCrcPreset;
};

}  // namespace qx
