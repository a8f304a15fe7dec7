// MD5 (RFC 1321). HmacMD5 holds the engine: its operations initialise, feed and finish a context
// that the caller owns (normally on the stack). DigestMD5 gives the one-shot digests of a
// StringBuffer's or a DataBuffer's bytes that the library's callers use: the payload password
// key, cipher pass phrases and the argument table's bucket hash.
//
// MD5 serves key derivation and hashing here, never integrity against an adversary. Neither
// class keeps state between calls and neither allocates, so one instance may serve any number
// of digests, and digests on different contexts may run on different threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

class StringBuffer;
class DataBuffer;

constexpr size_t kMd5DigestSize = 16;
constexpr size_t kMd5BlockSize = 64;
// The message length (in bits, 64-bit little-endian) fills the last 8 bytes of the final block,
// so padding ends with the buffered length at 56 mod 64.
constexpr size_t kMd5LengthSize = 8;
constexpr size_t kMd5PadTarget = kMd5BlockSize - kMd5LengthSize;

// The running state of one digest. Plain data: the caller owns it and may place it anywhere.
struct Md5Context {
  uint32_t state[4];     // chaining words A, B, C, D
  uint32_t bitCount[2];  // message bits fed so far, low word first (a 64-bit count)
  uint8_t buffer[kMd5BlockSize];  // fed bytes not yet compressed: (bitCount[0] / 8) % 64 of them
};

class HmacMD5 {
 public:
  HmacMD5() = default;
  virtual ~HmacMD5() = default;

  // Starts a digest: the RFC 1321 initial chaining words and a bit count of 0. Returns ctx; a
  // null ctx returns null and does nothing.
  Md5Context* md5Init(Md5Context* ctx) const;
  // Feeds n bytes at data. A null ctx, a null data pointer or n = 0 does nothing.
  // REQUIRES: ctx was initialised with md5Init and not finished since.
  void md5Update(Md5Context* ctx, const uint8_t* data, uint32_t n) const;
  // Pads, writes the 16-byte digest to `digest`, then overwrites the whole context with zero
  // bytes (it held key material); md5Init must run again before the context is reused. A null
  // ctx or a null digest does nothing (the context is left as it was).
  void md5Final(Md5Context* ctx, uint8_t* digest) const;

  // Keyed digest HMAC-MD5 (RFC 2104) of n bytes at data under the key's keyLen bytes; a key
  // longer than one block is first replaced by its MD5. The one-shot form of the engine, offered
  // for callers that need a keyed check. False, with nothing written, when digest is null or
  // when a null pointer comes with a non-zero length.
  bool hmac(const uint8_t* key, uint32_t keyLen, const uint8_t* data, uint32_t n,
            uint8_t* digest) const;

  // HMAC pads (RFC 2104).
  static constexpr uint8_t kInnerPad = 0x36;
  static constexpr uint8_t kOuterPad = 0x5C;
};

class DigestMD5 {
 public:
  DigestMD5() = default;
  virtual ~DigestMD5() = default;

  // MD5 of the text's getSize() bytes as they are stored (no terminator, no code-page
  // conversion). An empty buffer gives the digest of the empty message. Null digest: nothing.
  void digestString(const StringBuffer& text, uint8_t* digest) const;
  // MD5 of the buffer's getSize() bytes; a buffer without storage gives the digest of the empty
  // message. Null digest: nothing.
  void digestBytes(const DataBuffer& data, uint8_t* digest) const;
};

}  // namespace qx
