// Fuzz target: EncodingConvert between any two code pages: UTF-16LE, UTF-8, the listed table
// code pages, and two numbers outside the list. The first two input bytes choose the pair, the
// rest is the text.
//
// Properties checked on every input:
//  - The same code page on both sides copies the bytes unchanged.
//  - A conversion into UTF-16 gives whole units.
//  - A conversion between two encodings other than UTF-16 gives the bytes of its two steps done
//    one after the other through UTF-16.
//  - UTF-16 survives a trip through UTF-8 unchanged: every unit, surrogates and 0 included, has
//    a UTF-8 form that decodes back to it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/codepage_list.h"
#include "fuzz/fuzz_check.h"
#include "text/data_buffer.h"
#include "text/encoding_convert.h"

namespace {

using qx::EncodingConvert;
using qx::fuzz::check;

constexpr int kUtf16 = EncodingConvert::kCodePageUtf16Le;
constexpr int kUtf8 = EncodingConvert::kCodePageUtf8;
constexpr size_t kSelectorBytes = 2;

std::vector<uint8_t> bytesOf(const qx::DataBuffer& db) {
  return std::vector<uint8_t>(db.getData(), db.getData() + db.getSize());
}

std::vector<uint8_t> convert(int from, int to, const std::vector<uint8_t>& in, bool* ok) {
  qx::DataBuffer out;
  EncodingConvert converter;
  *ok = converter.convert(from, to, in.data(), static_cast<int>(in.size()), out);
  return bytesOf(out);
}

bool startsWithByteOrderMark(const std::vector<uint8_t>& utf16) {
  return utf16.size() >= 2 && ((utf16[0] == 0xFF && utf16[1] == 0xFE) ||
                               (utf16[0] == 0xFE && utf16[1] == 0xFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSelectorBytes) return 0;
  const std::vector<int>& pages = qx::fuzz::fuzzCodePages();
  const int from = pages[data[0] % pages.size()];
  const int to = pages[data[1] % pages.size()];
  const std::vector<uint8_t> text(data + kSelectorBytes, data + size);

  bool ok = false;
  const std::vector<uint8_t> out = convert(from, to, text, &ok);
  if (from == to) check(ok && out == text, "the same code page copies the bytes");
  if (to == kUtf16 && from != to) {
    check(out.size() % 2 == 0, "a conversion into UTF-16 gives whole units");
  }

  if (from != kUtf16 && to != kUtf16 && from != to) {
    const std::vector<uint8_t> pivot = convert(from, kUtf16, text, &ok);
    // A pivot that begins with U+FEFF would lose it as a byte-order mark in the second call.
    if (!startsWithByteOrderMark(pivot)) {
      check(convert(kUtf16, to, pivot, &ok) == out, "two steps give the two-step route's bytes");
    }
  }

  std::vector<uint8_t> units = text;
  if (units.size() % 2 != 0) units.pop_back();
  // A leading byte-order mark would be removed on the way out and not come back.
  if (!startsWithByteOrderMark(units)) {
    const std::vector<uint8_t> utf8 = convert(kUtf16, kUtf8, units, &ok);
    check(ok, "every UTF-16 unit has a UTF-8 form");
    check(convert(kUtf8, kUtf16, utf8, &ok) == units, "UTF-16 survives a trip through UTF-8");
  }
  return 0;
}
