#include "text/content_coding.h"

#include <array>
#include <climits>
#include <cstdlib>

namespace qx {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
static_assert(sizeof(kAlphabet) == 64 + 1, "base64 has 64 symbols");

// Every group of 3 input bytes (24 bits) becomes 4 characters of 6 bits each.
constexpr int kGroupBytes = 3;
constexpr int kGroupChars = 4;

// Marks a byte that is not one of the 64 symbols in the decoding table.
constexpr uint8_t kNotSymbol = 0xFF;

// Decoding table indexed by the character's byte value (all 256 of them, so no byte of hostile
// text can index outside it): the symbol's 6-bit value, or kNotSymbol.
constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kNotSymbol;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return t;
}
constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

// Characters written out per appendN call; the room was reserved before, so this only batches.
constexpr int kChunkChars = 256;
static_assert(kChunkChars % kGroupChars == 0, "a chunk holds whole groups");

}  // namespace

void ContentCoding::encodeBase64(const unsigned char* data, unsigned int n, StringBuffer& out) {
  if (data == nullptr || n == 0) return;

  // Size estimate: a = (5n + 10) / 3 already exceeds the 4 * ceil(n / 3) characters written;
  // the line term adds room for line breaks that are never written. Worked in 64 bits so that
  // a large n cannot overflow; the clamp keeps the request inside StringBuffer's int length
  // (text that large cannot be held anyway).
  const int64_t a = (5 * static_cast<int64_t>(n) + 10) / 3;
  const int64_t lineLength = lineLength_ > 0 ? lineLength_ : kDefaultLineLength;
  int64_t reserve = a + (2 * a) / lineLength + 3;
  if (reserve > INT_MAX / 2) reserve = INT_MAX / 2;
  out.reserveExtra(static_cast<int>(reserve));

  char chunk[kChunkChars];
  int used = 0;
  auto flushIfFull = [&]() {
    if (used == kChunkChars) {
      out.appendN(chunk, used);
      used = 0;
    }
  };

  const unsigned char* p = data;
  unsigned int left = n;
  while (left >= kGroupBytes) {
    const unsigned b0 = p[0], b1 = p[1], b2 = p[2];
    chunk[used++] = kAlphabet[b0 >> 2];
    chunk[used++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    chunk[used++] = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    chunk[used++] = kAlphabet[b2 & 63];
    flushIfFull();
    p += kGroupBytes;
    left -= kGroupBytes;
  }
  if (left == 1) {
    const unsigned b0 = p[0];
    chunk[used++] = kAlphabet[b0 >> 2];
    chunk[used++] = kAlphabet[(b0 & 3) << 4];
    chunk[used++] = kPad;
    chunk[used++] = kPad;
  } else if (left == 2) {
    const unsigned b0 = p[0], b1 = p[1];
    chunk[used++] = kAlphabet[b0 >> 2];
    chunk[used++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    chunk[used++] = kAlphabet[(b1 & 15) << 2];
    chunk[used++] = kPad;
  }
  if (used > 0) out.appendN(chunk, used);
}

unsigned char* ContentCoding::decodeBase64(const char* text, int len, int* length) {
  if (length == nullptr) return nullptr;
  *length = 0;
  if (text == nullptr || len <= 0) return nullptr;

  // Every 4 characters give at most 3 bytes; the 8 spare bytes cover the partial group's byte
  // and the 0 stored after the counted bytes. Worked in 64 bits: 3 * len overflows an int.
  const size_t capacity = static_cast<size_t>((3 * static_cast<int64_t>(len)) / 4 + 8);
  unsigned char* out = static_cast<unsigned char*>(std::malloc(capacity));
  if (out == nullptr) return nullptr;

  size_t pos = 0;     // index of the byte being filled; bytes before it are complete
  unsigned sig = 0;   // significant characters seen; sig % 4 is the place in the group
  for (int i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0 || c == static_cast<unsigned char>(kPad)) break;
    const uint8_t v = kDecode[c];
    // White space (CR, LF, tab, space) and any other byte outside the alphabet carry no bits.
    if (v == kNotSymbol) continue;
    // Each character contributes 6 bits; a byte is complete after characters 2, 3 and 4 of a
    // group: aaaaaabb | bbbbcccc | ccdddddd.
    switch (sig % kGroupChars) {
      case 0:
        out[pos] = static_cast<unsigned char>(v << 2);
        break;
      case 1:
        out[pos++] |= static_cast<unsigned char>(v >> 4);
        out[pos] = static_cast<unsigned char>(v << 4);
        break;
      case 2:
        out[pos++] |= static_cast<unsigned char>(v >> 2);
        out[pos] = static_cast<unsigned char>(v << 6);
        break;
      default:
        out[pos++] |= v;
        break;
    }
    ++sig;
  }
  // pos <= 3 * len / 4, so pos + 1 < capacity. After a whole group out[pos] was never written;
  // after a partial one it keeps the group's leftover bits, which are not counted.
  if (sig % kGroupChars == 0) out[pos] = 0;
  out[pos + 1] = 0;
  *length = static_cast<int>(pos);
  return out;
}

}  // namespace qx
