// The AES key of a payload password and the keying of the payload cipher, shared by everything
// that reads or writes payloads. Names, chunks and the verifier are each AES-CBC encrypted on
// their own from a zero IV with PKCS#7 padding, under a key of 128, 192 or 256 bits made from
// MD5 digests of the password (see derivePayloadKey).
#pragma once

#include <cstdint>

namespace qx {

class DataBuffer;
class Rijndael2;

// Key bits for a header's key-size code: 0 -> 128, 1 -> 192, anything else -> 256.
uint32_t keyBitsForCode(uint8_t keySizeCode);

// The header's key-size code for `keyBits`: 128 -> 0, 192 -> 1, anything else -> 2 (256 bits).
uint8_t keySizeCodeForBits(uint32_t keyBits);

// Fills `out` (cleared first) with the AES key of a payload password: MD5(P) for 128-bit keys;
// MD5(P) followed by the first 8 (192-bit) or all 16 (256-bit) bytes of MD5(P followed by the
// byte "2") otherwise. P is the password's bytes without terminator; null counts as empty.
// `keyBits` other than 128 and 192 gives a 256-bit key.
void derivePayloadKey(const char* password, uint32_t keyBits, DataBuffer& out);

// Keys `cipher` for payload data: key length `keyBits` (taken as derivePayloadKey takes it),
// CBC mode, the key of `password`. The derived key is wiped once the cipher holds it.
void keyPayloadCipher(const char* password, uint32_t keyBits, Rijndael2* cipher);

}  // namespace qx
