/*
 * Tests the base64 coder of ContentCoding: RFC 4648 vectors both ways, appending to existing text,
 * and random buffers of many lengths checked against libcrypto's EVP_EncodeBlock and decoded back,
 * with and without CRLF wrapping. Other cases cover the decoder's leniency (white space, foreign
 * bytes, missing padding, stopping at a pad or NUL or at len) and the inputs for which it returns
 * null. The helpers create a fresh ContentCoding for each call and free every decoded array
 * through a unique_ptr.
 */
#include "text/content_coding.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qx {
namespace {

// decodeBase64 allocates its result with std::malloc, so it must be released with std::free rather
// than delete.
struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};
using Decoded = std::unique_ptr<unsigned char, FreeDeleter>;

std::string encode(const std::string& bytes) {
  ContentCoding coding;
  StringBuffer out;
  coding.encodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<unsigned int>(bytes.size()), out);
  return std::string(out.getString(), out.getSize());
}

// Decodes `len` characters of `text` (the whole string when len < 0). Fails the test on a null
// result, which only null or empty input may give.
std::string decode(const std::string& text, int len = -1) {
  ContentCoding coding;
  int n = -1;
  // A negative len stands for the whole string; n starts at -1 so that a decoder that never writes
  // it fails EXPECT_GE.
  Decoded p(coding.decodeBase64(text.data(), len < 0 ? static_cast<int>(text.size()) : len, &n));
  if (!p) {
    ADD_FAILURE() << "null result";
    return {};
  }
  EXPECT_GE(n, 0);
  // The decoder promises at least n + 2 bytes with a 0 at index n + 1, so this read stays inside
  // the array even after a partial group.
  EXPECT_EQ(p.get()[n + 1], 0) << "byte after the decoded bytes and the partial one is 0";
  return std::string(reinterpret_cast<const char*>(p.get()), n);
}

// RFC 4648, section 10.
TEST(ContentCoding, Rfc4648TestVectorsBothWays) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {
      {"f", "Zg=="},     {"fo", "Zm8="},         {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}, {"ab", "YWI="},
      {"a", "YQ=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(encode(c.plain), c.encoded);
    EXPECT_EQ(decode(c.encoded), c.plain);
  }
}

TEST(ContentCoding, EncodeAppendsOneLineAndIgnoresNoInput) {
  ContentCoding coding;
  StringBuffer out("head:");
  const unsigned char byte = 0;
  coding.encodeBase64(nullptr, 10, out);
  coding.encodeBase64(&byte, 0, out);
  EXPECT_STREQ(out.getString(), "head:");

  std::vector<unsigned char> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  coding.encodeBase64(data.data(), 100, out);
  const std::string text(out.getString(), out.getSize());
  // 100 bytes are 33 whole groups plus one leftover byte padded to a 34th group: 34 * 4 = 136
  // characters after the 5-character prefix, and no line breaks at all.
  ASSERT_EQ(text.size(), 5u + 136u);
  EXPECT_EQ(text.substr(0, 5), "head:");
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}

// Every length from 0 to 300 and a few large ones, random content, compared with libcrypto's
// encoder and decoded back, also with CRLF line breaks every 76 characters (MIME style).
TEST(ContentCoding, RandomBuffersMatchOracleAndRoundTrip) {
  std::mt19937 rng(1234);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {1023u, 4096u, 65537u}) lengths.push_back(n);
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    std::string plain(n, '\0');
    for (char& ch : plain) ch = static_cast<char>(rng());

    // EVP_EncodeBlock writes 4 * ceil(n / 3) characters plus a terminating NUL and returns the
    // count without the NUL, which trims the string below.
    std::string oracle(4 * ((n + 2) / 3) + 1, '\0');
    const int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(oracle.data()),
                                  reinterpret_cast<const unsigned char*>(plain.data()),
                                  static_cast<int>(n));
    oracle.resize(m);

    const std::string text = encode(plain);
    ASSERT_EQ(text, oracle);
    // Encoding no bytes gives empty text, and decoding that returns null;
    // DecodeGivesNullWithoutInput checks that case.
    if (n == 0) continue;  // empty text decodes to null, covered below
    ASSERT_EQ(decode(text), plain);

    std::string wrapped;
    // Lines of 76 characters, each ending in CRLF; the decoder skips CR and LF, so the bytes must
    // come back unchanged.
    for (size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
    ASSERT_EQ(decode(wrapped), plain);
  }
}

TEST(ContentCoding, DecodeIsLenientAboutLayoutAndStopsAtPadOrNul) {
  struct Case {
    const char* name;
    std::string text;
    int len;  // characters to decode; -1 for the whole text
    std::string expected;
  };
  // A partial final group yields only its complete bytes: "YWJjZA" gives "abcd", because the two
  // characters after "YWJj" complete one byte and leave 4 uncounted bits.
  const Case cases[] = {
      {"white space anywhere", "Y W\r\nJ\tj\n", -1, "abc"},
      {"missing padding, one byte", "YQ", -1, "a"},
      {"missing padding, two bytes", "YWI", -1, "ab"},
      {"missing padding after whole groups", "YWJjZA", -1, "abcd"},
      {"stops at the first pad", "YQ==YWJj", -1, "a"},
      {"pad inside a group", "YWJj=YWJj", -1, "abc"},
      {"stops at NUL before len", std::string("YWJj\0YWJj", 9), 9, "abc"},
      {"len shorter than the text", "YWJjZGVm", 4, "abc"},
      {"len cuts a group", "YWJjZGVm", 6, "abcd"},
      {"single character gives no byte", "Y", -1, ""},
      {"white space only", " \r\n\t", -1, ""},
      // Bytes outside the alphabet carry no bits: below "+", between the ranges, above "z"
      // and with the high bit set.
      {"foreign bytes are skipped", "Y!W-J.j", -1, "abc"},
      {"foreign bytes beyond the table", std::string("Y\x01W\x7f" "J\x80j\xff", 8), -1, "abc"},
      {"all 64 symbols", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", -1,
       std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                   "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                   "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                   48)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.text, c.len), c.expected);
  }
}

TEST(ContentCoding, DecodeGivesNullWithoutInput) {
  ContentCoding coding;
  // With no place to store the length, the call returns null and writes nothing.
  EXPECT_EQ(coding.decodeBase64("YWJj", 4, nullptr), nullptr);

  struct Case {
    const char* name;
    const char* text;
    int len;
  };
  const Case cases[] = {
      {"null text", nullptr, 4},
      {"zero length", "YWJj", 0},
      {"negative length", "YWJj", -1},
      {"empty text", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // n starts at a nonzero value so each case shows that *length is reset to 0 before null is
    // returned.
    int n = 99;
    EXPECT_EQ(coding.decodeBase64(c.text, c.len, &n), nullptr);
    EXPECT_EQ(n, 0);
  }
}

}  // namespace
}  // namespace qx
