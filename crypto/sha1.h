// SHA-1 (FIPS 180-4), HMAC-SHA1 (RFC 2104) and PBKDF2-HMAC-SHA1 (RFC 8018, formerly RFC 2898),
// as WinZip AES entries need them: PBKDF2 derives each entry's keys with 1000 iterations, so the
// compression function is the inner loop of every entry, and HMAC-SHA1 authenticates the
// entry's ciphertext.
//
// The contexts are plain data that the caller owns (normally on the stack); nothing allocates.
// Digests on different contexts may run on different threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

constexpr size_t kSha1DigestSize = 20;
constexpr size_t kSha1BlockSize = 64;
// The message length in bits, 64-bit big-endian, fills the last 8 bytes of the final block.
constexpr size_t kSha1LengthSize = 8;

// The running state of one SHA-1 digest.
struct Sha1Context {
  uint32_t state[5];               // chaining words H0..H4
  uint64_t byteCount;              // message bytes fed so far
  uint8_t buffer[kSha1BlockSize];  // fed bytes not yet compressed: byteCount % 64 of them
};

// Starts a digest with the FIPS 180-4 initial chaining words.
void sha1Init(Sha1Context* ctx);
// Feeds nBytes at data (data may be null when nBytes is 0).
// Requires: ctx was started with sha1Init and not finished since.
void sha1Update(Sha1Context* ctx, const uint8_t* data, size_t nBytes);
// Pads, writes the 20-byte digest, then wipes the context; sha1Init must run before reuse.
void sha1Final(Sha1Context* ctx, uint8_t digest[kSha1DigestSize]);
// One-shot SHA-1 of nBytes at data.
void sha1Digest(const uint8_t* data, size_t nBytes, uint8_t digest[kSha1DigestSize]);

// Forces the portable compression function (true) or returns to the automatic choice (false),
// which takes the processor's SHA instructions where it has them. Lets every machine exercise the
// portable code. Not thread-safe: set it before digests run.
void sha1ForcePortable(bool force);

// HMAC-SHA1: the keyed digest of RFC 2104. A key longer than one block is first replaced by its
// SHA-1. The object holds key-dependent state and wipes it on destruction.
class HmacSha1 {
 public:
  HmacSha1() = default;
  ~HmacSha1();
  HmacSha1(const HmacSha1&) = delete;
  HmacSha1& operator=(const HmacSha1&) = delete;

  // Keys the object and starts a message. key may be null when keyBytes is 0.
  void init(const uint8_t* key, size_t keyBytes);
  // Feeds message bytes. Requires: init ran, and final has not run since the last init/restart.
  void update(const uint8_t* data, size_t nBytes);
  // Writes the 20-byte code of the message fed since init (or restart).
  void final(uint8_t mac[kSha1DigestSize]);
  // Starts a new message under the same key.
  void restart();

  // The chaining words after the inner (key ^ ipad) and outer (key ^ opad) blocks: the state
  // every message under this key starts from. PBKDF2 iterates from them directly.
  const uint32_t* innerStart() const { return innerStart_; }
  const uint32_t* outerStart() const { return outerStart_; }

  static constexpr uint8_t kInnerPad = 0x36;
  static constexpr uint8_t kOuterPad = 0x5C;

 private:
  uint32_t innerStart_[5] = {};
  uint32_t outerStart_[5] = {};
  Sha1Context inner_ = {};
};

// PBKDF2 with HMAC-SHA1 as the pseudo-random function: derives outBytes bytes from the password
// and the salt with the given iteration count. False (nothing written) when iterations is 0,
// outBytes is 0, out is null, or a null pointer comes with a non-zero length.
bool pbkdf2HmacSha1(const uint8_t* password, size_t passwordBytes, const uint8_t* salt,
                    size_t saltBytes, uint32_t iterations, uint8_t* out, size_t outBytes);

}  // namespace qx
