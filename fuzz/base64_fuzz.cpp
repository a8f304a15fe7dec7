// Fuzz target: ContentCoding's base64 (RFC 4648 section 4).
//
// Properties checked on every input:
//  - Decoding the input as text gives what a plain reference decoder gives: alphabet characters
//    in groups of four make three bytes, decoding stops at the first NUL or "=", every other
//    character is skipped, and the bits of an incomplete last group are not counted. The array
//    holds a 0 byte at index length + 1.
//  - Encoding the input as bytes gives one line of 4 * ceil(n / 3) characters that decodes back
//    to the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "text/content_coding.h"
#include "text/string_buffer.h"

namespace {

using qx::fuzz::check;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kBitsPerChar = 6;
constexpr int kCharsPerGroup = 4;
constexpr int kBytesPerGroup = 3;

int sextet(char c) {
  const char* p = c == '\0' ? nullptr : std::strchr(kAlphabet, c);
  return p ? static_cast<int>(p - kAlphabet) : -1;
}

std::vector<uint8_t> referenceDecode(const char* text, size_t len) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int numBits = 0;
  for (size_t i = 0; i < len && text[i] != '\0' && text[i] != '='; ++i) {
    const int v = sextet(text[i]);
    if (v < 0) continue;
    bits = (bits << kBitsPerChar) | static_cast<uint32_t>(v);
    numBits += kBitsPerChar;
    if (numBits >= 8) {
      numBits -= 8;
      out.push_back(static_cast<uint8_t>(bits >> numBits));
    }
  }
  return out;
}

std::vector<uint8_t> decode(const char* text, size_t len, bool* isNull) {
  qx::ContentCoding coding;
  int length = -1;
  unsigned char* bytes = coding.decodeBase64(text, static_cast<int>(len), &length);
  *isNull = bytes == nullptr;
  if (bytes == nullptr) {
    check(length == 0, "a null result reports length 0");
    return {};
  }
  check(length >= 0, "the decoded length is not negative");
  check(bytes[length + 1] == 0, "the byte at index length + 1 is 0");
  std::vector<uint8_t> out(bytes, bytes + length);
  std::free(bytes);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  bool isNull = false;
  const std::vector<uint8_t> decoded = decode(text, size, &isNull);
  check(isNull == (size == 0), "only an empty text decodes to null");
  check(decoded == referenceDecode(text, size), "decoding agrees with the reference decoder");

  qx::ContentCoding coding;
  qx::StringBuffer encoded;
  coding.encodeBase64(data, static_cast<unsigned int>(size), encoded);
  const size_t groups = (size + kBytesPerGroup - 1) / kBytesPerGroup;
  check(static_cast<size_t>(encoded.getSize()) == groups * kCharsPerGroup,
        "encoding gives four characters per three bytes, padded");
  check(std::strpbrk(encoded.getString(), "\r\n") == nullptr, "encoding writes one line");
  const std::vector<uint8_t> back = decode(encoded.getString(), encoded.getSize(), &isNull);
  check(back == std::vector<uint8_t>(data, data + size), "encoded bytes decode back");
  return 0;
}
