/*
 * Computes MD5 digests and HMAC-MD5 using Md5Context records that the caller owns. md5Init resets
 * the chaining words and the bit count. md5Update collects bytes until a 64-byte block is full and
 * passes whole blocks to compress. md5Final feeds the padding and the saved bit count through
 * md5Update itself, writes the digest little-endian and wipes the context. hmac runs this
 * init/update/final sequence twice, inner then outer, on one stack context, and each DigestMD5
 * method runs it once over a buffer's bytes.
 */
#include "crypto/md5.h"

#include <bit>
#include <cstring>

#include "crypto/secure_memory.h"
#include "text/byte_order.h"
#include "text/data_buffer.h"
#include "text/string_buffer.h"

namespace qx {

namespace {

// RFC 1321 initial chaining words.
constexpr uint32_t kInitA = 0x67452301u;
constexpr uint32_t kInitB = 0xEFCDAB89u;
constexpr uint32_t kInitC = 0x98BADCFEu;
constexpr uint32_t kInitD = 0x10325476u;

// The first padding byte holds a single 1 bit and the rest are zero, as RFC 1321 requires after
// the message.
constexpr uint8_t kPadFirstByte = 0x80;

// The four auxiliary functions of RFC 1321 in forms that need fewer operations:
//   F = (b & c) | (~b & d)  ==  d ^ (b & (c ^ d))
//   G = (b & d) | (c & ~d)  : the two terms never share a bit, so they are added separately,
//                             which lets the sum start before b is known
//   H = b ^ c ^ d
//   I = c ^ (b | ~d)
// Each step is a = b + rotl(a + f(b, c, d) + x[k] + t, s).
#define QX_MD5_F(a, b, c, d, x, t, s) \
  a += ((d) ^ ((b) & ((c) ^ (d)))) + (x) + (t); \
  a = std::rotl(a, s) + (b)
#define QX_MD5_G(a, b, c, d, x, t, s) \
  a += (~(d) & (c)) + (x) + (t);      \
  a += ((d) & (b));                   \
  a = std::rotl(a, s) + (b)
#define QX_MD5_H(a, b, c, d, x, t, s) \
  a += ((b) ^ (c) ^ (d)) + (x) + (t); \
  a = std::rotl(a, s) + (b)
#define QX_MD5_I(a, b, c, d, x, t, s)  \
  a += ((c) ^ ((b) | ~(d))) + (x) + (t); \
  a = std::rotl(a, s) + (b)

// Compresses `blocks` consecutive 64-byte blocks into state. The chaining words stay in locals
// across blocks.
void compress(uint32_t state[4], const uint8_t* p, size_t blocks) {
  // The state is copied into locals once per call. When blocks is 0 the loop does nothing and the
  // state is written back unchanged, which md5Update relies on when fewer than 64 bytes remain.
  uint32_t a0 = state[0], b0 = state[1], c0 = state[2], d0 = state[3];
  while (blocks--) {
    uint32_t x[16];
    // Each 4-byte group is read as a little-endian word, as MD5 defines. The tests call this with
    // data starting at odd addresses.
    for (int i = 0; i < 16; ++i) x[i] = loadLe32(p + 4 * i);
    // The steps work on copies so that the block's starting values stay in a0..d0 for the addition
    // after round 4.
    uint32_t a = a0, b = b0, c = c0, d = d0;

    // Round 1: x in order; shifts 7, 12, 17, 22.
    QX_MD5_F(a, b, c, d, x[0], 0xD76AA478u, 7);
    QX_MD5_F(d, a, b, c, x[1], 0xE8C7B756u, 12);
    QX_MD5_F(c, d, a, b, x[2], 0x242070DBu, 17);
    QX_MD5_F(b, c, d, a, x[3], 0xC1BDCEEEu, 22);
    QX_MD5_F(a, b, c, d, x[4], 0xF57C0FAFu, 7);
    QX_MD5_F(d, a, b, c, x[5], 0x4787C62Au, 12);
    QX_MD5_F(c, d, a, b, x[6], 0xA8304613u, 17);
    QX_MD5_F(b, c, d, a, x[7], 0xFD469501u, 22);
    QX_MD5_F(a, b, c, d, x[8], 0x698098D8u, 7);
    QX_MD5_F(d, a, b, c, x[9], 0x8B44F7AFu, 12);
    QX_MD5_F(c, d, a, b, x[10], 0xFFFF5BB1u, 17);
    QX_MD5_F(b, c, d, a, x[11], 0x895CD7BEu, 22);
    QX_MD5_F(a, b, c, d, x[12], 0x6B901122u, 7);
    QX_MD5_F(d, a, b, c, x[13], 0xFD987193u, 12);
    QX_MD5_F(c, d, a, b, x[14], 0xA679438Eu, 17);
    QX_MD5_F(b, c, d, a, x[15], 0x49B40821u, 22);

    // Round 2: x[(1 + 5i) mod 16]; shifts 5, 9, 14, 20.
    QX_MD5_G(a, b, c, d, x[1], 0xF61E2562u, 5);
    QX_MD5_G(d, a, b, c, x[6], 0xC040B340u, 9);
    QX_MD5_G(c, d, a, b, x[11], 0x265E5A51u, 14);
    QX_MD5_G(b, c, d, a, x[0], 0xE9B6C7AAu, 20);
    QX_MD5_G(a, b, c, d, x[5], 0xD62F105Du, 5);
    QX_MD5_G(d, a, b, c, x[10], 0x02441453u, 9);
    QX_MD5_G(c, d, a, b, x[15], 0xD8A1E681u, 14);
    QX_MD5_G(b, c, d, a, x[4], 0xE7D3FBC8u, 20);
    QX_MD5_G(a, b, c, d, x[9], 0x21E1CDE6u, 5);
    QX_MD5_G(d, a, b, c, x[14], 0xC33707D6u, 9);
    QX_MD5_G(c, d, a, b, x[3], 0xF4D50D87u, 14);
    QX_MD5_G(b, c, d, a, x[8], 0x455A14EDu, 20);
    QX_MD5_G(a, b, c, d, x[13], 0xA9E3E905u, 5);
    QX_MD5_G(d, a, b, c, x[2], 0xFCEFA3F8u, 9);
    QX_MD5_G(c, d, a, b, x[7], 0x676F02D9u, 14);
    QX_MD5_G(b, c, d, a, x[12], 0x8D2A4C8Au, 20);

    // Round 3: x[(5 + 3i) mod 16]; shifts 4, 11, 16, 23.
    QX_MD5_H(a, b, c, d, x[5], 0xFFFA3942u, 4);
    QX_MD5_H(d, a, b, c, x[8], 0x8771F681u, 11);
    QX_MD5_H(c, d, a, b, x[11], 0x6D9D6122u, 16);
    QX_MD5_H(b, c, d, a, x[14], 0xFDE5380Cu, 23);
    QX_MD5_H(a, b, c, d, x[1], 0xA4BEEA44u, 4);
    QX_MD5_H(d, a, b, c, x[4], 0x4BDECFA9u, 11);
    QX_MD5_H(c, d, a, b, x[7], 0xF6BB4B60u, 16);
    QX_MD5_H(b, c, d, a, x[10], 0xBEBFBC70u, 23);
    QX_MD5_H(a, b, c, d, x[13], 0x289B7EC6u, 4);
    QX_MD5_H(d, a, b, c, x[0], 0xEAA127FAu, 11);
    QX_MD5_H(c, d, a, b, x[3], 0xD4EF3085u, 16);
    QX_MD5_H(b, c, d, a, x[6], 0x04881D05u, 23);
    QX_MD5_H(a, b, c, d, x[9], 0xD9D4D039u, 4);
    QX_MD5_H(d, a, b, c, x[12], 0xE6DB99E5u, 11);
    QX_MD5_H(c, d, a, b, x[15], 0x1FA27CF8u, 16);
    QX_MD5_H(b, c, d, a, x[2], 0xC4AC5665u, 23);

    // Round 4: x[7i mod 16]; shifts 6, 10, 15, 21.
    QX_MD5_I(a, b, c, d, x[0], 0xF4292244u, 6);
    QX_MD5_I(d, a, b, c, x[7], 0x432AFF97u, 10);
    QX_MD5_I(c, d, a, b, x[14], 0xAB9423A7u, 15);
    QX_MD5_I(b, c, d, a, x[5], 0xFC93A039u, 21);
    QX_MD5_I(a, b, c, d, x[12], 0x655B59C3u, 6);
    QX_MD5_I(d, a, b, c, x[3], 0x8F0CCC92u, 10);
    QX_MD5_I(c, d, a, b, x[10], 0xFFEFF47Du, 15);
    QX_MD5_I(b, c, d, a, x[1], 0x85845DD1u, 21);
    QX_MD5_I(a, b, c, d, x[8], 0x6FA87E4Fu, 6);
    QX_MD5_I(d, a, b, c, x[15], 0xFE2CE6E0u, 10);
    QX_MD5_I(c, d, a, b, x[6], 0xA3014314u, 15);
    QX_MD5_I(b, c, d, a, x[13], 0x4E0811A1u, 21);
    QX_MD5_I(a, b, c, d, x[4], 0xF7537E82u, 6);
    QX_MD5_I(d, a, b, c, x[11], 0xBD3AF235u, 10);
    QX_MD5_I(c, d, a, b, x[2], 0x2AD7D2BBu, 15);
    QX_MD5_I(b, c, d, a, x[9], 0xEB86D391u, 21);

    // Each block's result is added to the state it started from, wrapping modulo 2^32.
    a0 += a;
    b0 += b;
    c0 += c;
    d0 += d;
    p += kMd5BlockSize;
  }
  state[0] = a0;
  state[1] = b0;
  state[2] = c0;
  state[3] = d0;
}

#undef QX_MD5_F
#undef QX_MD5_G
#undef QX_MD5_H
#undef QX_MD5_I

}  // namespace

// Only the state and the count are reset. Old buffer contents stay, but the zero count means none
// of them is treated as buffered.
Md5Context* HmacMD5::md5Init(Md5Context* ctx) const {
  if (ctx == nullptr) return nullptr;
  ctx->state[0] = kInitA;
  ctx->state[1] = kInitB;
  ctx->state[2] = kInitC;
  ctx->state[3] = kInitD;
  ctx->bitCount[0] = 0;
  ctx->bitCount[1] = 0;
  return ctx;
}

void HmacMD5::md5Update(Md5Context* ctx, const uint8_t* data, uint32_t n) const {
  if (ctx == nullptr || data == nullptr || n == 0) return;

  // This is the number of bytes already waiting, read from the count before it grows. After 100
  // bytes the count is 800 bits, and 100 % 64 = 36.
  const uint32_t buffered = (ctx->bitCount[0] >> 3) % kMd5BlockSize;
  // 64-bit bit count in two words: n * 8 can carry out of the low word, and n's top three bits
  // belong to the high word outright.
  const uint32_t oldLow = ctx->bitCount[0];
  // For n = 0x20000000 (512 MiB), n << 3 wraps to 0 in 32 bits. The next two lines restore the
  // lost 2^32 bits: n >> 29 = 1 goes into the high word.
  ctx->bitCount[0] += n << 3;
  // A wrap of the unsigned low word shows up as the sum being smaller than its old value, and that
  // carry goes to the high word.
  if (ctx->bitCount[0] < oldLow) ++ctx->bitCount[1];
  ctx->bitCount[1] += n >> 29;

  const uint32_t room = kMd5BlockSize - buffered;
  // If the new bytes cannot complete the buffered block, they are appended and nothing is
  // compressed. With 36 bytes buffered, any n up to 27 ends here.
  if (n < room) {
    std::memcpy(ctx->buffer + buffered, data, n);
    return;
  }
  // A partial block is completed first. With 36 buffered and n = 100, 28 bytes fill the block, one
  // block is compressed, and 72 bytes remain.
  if (buffered != 0) {
    std::memcpy(ctx->buffer + buffered, data, room);
    compress(ctx->state, ctx->buffer, 1);
    data += room;
    n -= room;
  }
  // Whole blocks are compressed directly from the caller's memory without copying. In the example,
  // 72 bytes give one block plus 8 bytes, and those 8 go to the start of the buffer.
  const size_t blocks = n / kMd5BlockSize;
  compress(ctx->state, data, blocks);
  data += blocks * kMd5BlockSize;
  n -= static_cast<uint32_t>(blocks * kMd5BlockSize);
  std::memcpy(ctx->buffer, data, n);
}

void HmacMD5::md5Final(Md5Context* ctx, uint8_t* digest) const {
  if (ctx == nullptr || digest == nullptr) return;

  // The count is saved before padding because the md5Update calls below add the padding's own bits
  // to bitCount.
  uint8_t lengthBytes[kMd5LengthSize];
  storeLe32(lengthBytes, ctx->bitCount[0]);
  storeLe32(lengthBytes + 4, ctx->bitCount[1]);

  // One 0x80 byte then zeros, up to 56 mod 64: 56 - k bytes when k < 56, else 120 - k.
  static constexpr uint8_t kPadding[kMd5BlockSize] = {kPadFirstByte};
  const uint32_t buffered = (ctx->bitCount[0] >> 3) % kMd5BlockSize;
  // With 3 bytes buffered, 53 padding bytes bring the block to 56 and the 8 length bytes complete
  // it. With 60 buffered, 60 padding bytes run into a second block that ends at 56. The largest
  // value is 64 (buffered 56), which is exactly the size of kPadding.
  const uint32_t padLength = buffered < kMd5PadTarget
                                 ? static_cast<uint32_t>(kMd5PadTarget - buffered)
                                 : static_cast<uint32_t>(kMd5PadTarget + kMd5BlockSize - buffered);
  md5Update(ctx, kPadding, padLength);
  md5Update(ctx, lengthBytes, kMd5LengthSize);

  // The two updates end exactly on a block boundary, so every byte has been compressed and state
  // holds the final words, each written low byte first.
  for (int i = 0; i < 4; ++i) storeLe32(digest + 4 * i, ctx->state[i]);
  secureWipe(ctx, sizeof *ctx);
}

bool HmacMD5::hmac(const uint8_t* key, uint32_t keyLen, const uint8_t* data, uint32_t n,
                   uint8_t* digest) const {
  if (digest == nullptr || (key == nullptr && keyLen != 0) || (data == nullptr && n != 0))
    return false;

  // The block is zero-initialised, so a key shorter than 64 bytes, or the 16-byte digest of a long
  // key, is padded with zeros on the right. An empty key leaves the whole block zero.
  uint8_t block[kMd5BlockSize] = {};
  Md5Context ctx;
  // A key of exactly 64 bytes is used as it stands; only longer keys are hashed first.
  if (keyLen > kMd5BlockSize) {
    md5Init(&ctx);
    md5Update(&ctx, key, keyLen);
    // md5Final wipes ctx, so each later use of the same storage begins with a new md5Init.
    md5Final(&ctx, block);
  } else if (keyLen != 0) {
    std::memcpy(block, key, keyLen);
  }

  uint8_t pad[kMd5BlockSize];
  uint8_t inner[kMd5DigestSize];
  // The inner hash covers the key block XORed byte by byte with kInnerPad, followed by the
  // message.
  for (size_t i = 0; i < kMd5BlockSize; ++i) pad[i] = block[i] ^ kInnerPad;
  md5Init(&ctx);
  md5Update(&ctx, pad, kMd5BlockSize);
  md5Update(&ctx, data, n);
  md5Final(&ctx, inner);

  // The outer hash covers the key block XORed with kOuterPad, followed by the 16-byte inner
  // digest. Its result is written straight to digest.
  for (size_t i = 0; i < kMd5BlockSize; ++i) pad[i] = block[i] ^ kOuterPad;
  md5Init(&ctx);
  md5Update(&ctx, pad, kMd5BlockSize);
  md5Update(&ctx, inner, kMd5DigestSize);
  md5Final(&ctx, digest);

  // ctx was already wiped by the last md5Final; these calls wipe the key block, the pad and the
  // inner digest.
  secureWipe(block, sizeof block);
  secureWipe(pad, sizeof pad);
  secureWipe(inner, sizeof inner);
  return true;
}

void DigestMD5::digestString(const StringBuffer& text, uint8_t* digest) const {
  if (digest == nullptr) return;
  // A local engine is enough because HmacMD5 keeps no state between calls.
  HmacMD5 engine;
  Md5Context ctx;
  engine.md5Init(&ctx);
  // getSize() counts every content byte, embedded NULs included, and never the terminator.
  engine.md5Update(&ctx, reinterpret_cast<const uint8_t*>(text.getString()),
                   static_cast<uint32_t>(text.getSize()));
  engine.md5Final(&ctx, digest);
}

void DigestMD5::digestBytes(const DataBuffer& data, uint8_t* digest) const {
  if (digest == nullptr) return;
  HmacMD5 engine;
  Md5Context ctx;
  engine.md5Init(&ctx);
  // A buffer without storage reports size 0, and md5Update adds nothing for n = 0, so the result
  // is the digest of the empty message.
  engine.md5Update(&ctx, data.getData(), data.getSize());
  engine.md5Final(&ctx, digest);
}

}  // namespace qx
