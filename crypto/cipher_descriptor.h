// CipherDescriptor: the record in which a block cipher describes its settings (describe) and
// from which it takes them back (configure). Only the fields named below carry meaning; the
// others hold the fixed values describe writes, and nothing reads them.
#pragma once

#include <cstdint>

namespace qx {

struct CipherDescriptor {
  // Length of providerName, its NUL included.
  static constexpr int kProviderNameBytes = 8;
  // Written into providerName by every cipher of the library.
  static constexpr char kProviderName[kProviderNameBytes] = "quorvex";

  // Values of algorithmId.
  static constexpr uint8_t kAlgorithmAes = 1;
  static constexpr uint8_t kAlgorithmBlowfish = 2;
  static constexpr uint8_t kAlgorithmTwofish = 3;

  // modeFlag as configure reads it: 1 selects ECB, any other value CBC. describe writes 0.
  static constexpr uint8_t kModeFlagEcb = 1;
  static constexpr uint8_t kModeFlagDescribed = 0;

  // Layout, in order:
  uint32_t leadingWord = 0;                    // the owner's; describe and configure skip it
  char providerName[kProviderNameBytes] = {};  // NUL-terminated "quorvex"
  uint8_t algorithmId = 0;                     // kAlgorithm*
  uint8_t modeFlag = 0;                        // see kModeFlagEcb
  uint8_t reservedFlag1 = 0;                   // describe writes 1
  uint8_t reservedFlag2 = 0;                   // describe writes 0
  uint32_t reservedWord1 = 0;                  // describe writes 0
  int32_t keyLengthBits = 0;                   // configure passes it to setKeyLength
  uint32_t reservedWord2 = 0;                  // describe writes 0

  // Fills every field but leadingWord the way each cipher's describe does, for the given
  // algorithm and key length.
  void fillDescribed(uint8_t algorithm, int32_t keyBits) {
    for (int i = 0; i < kProviderNameBytes; ++i) providerName[i] = kProviderName[i];
    algorithmId = algorithm;
    modeFlag = kModeFlagDescribed;
    reservedFlag1 = 1;
    reservedFlag2 = 0;
    reservedWord1 = 0;
    keyLengthBits = keyBits;
    reservedWord2 = 0;
  }
};

}  // namespace qx
