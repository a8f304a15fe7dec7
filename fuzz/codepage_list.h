// The code pages the conversion target chooses from, shared with the seed writer so that a seed
// names its pair by the same index: UTF-16LE, UTF-8, every listed code page in ascending order,
// then two numbers outside the list.
#pragma once

#include <iterator>
#include <vector>

#include "text/codepage_tables.h"
#include "text/encoding_convert.h"

namespace qx::fuzz {

inline const std::vector<int>& fuzzCodePages() {
  static const std::vector<int> pages = [] {
    constexpr int kUtf16 = EncodingConvert::kCodePageUtf16Le;
    constexpr int kUtf8 = EncodingConvert::kCodePageUtf8;
    constexpr int kHighestCodePage = 65535;
    // 28600 is no code page of the list; 52936 shares 936's tables but is not listed itself.
    constexpr int kUnlisted[] = {28600, 52936};
    std::vector<int> v = {kUtf16, kUtf8};
    for (int cp = 1; cp <= kHighestCodePage; ++cp) {
      if (cp != kUtf16 && cp != kUtf8 && isListedCodePage(cp)) v.push_back(cp);
    }
    v.insert(v.end(), std::begin(kUnlisted), std::end(kUnlisted));
    return v;
  }();
  return pages;
}

// Index of a code page in fuzzCodePages(), or 0 (UTF-16) when it is not there.
inline uint8_t fuzzCodePageIndex(int codePage) {
  const std::vector<int>& pages = fuzzCodePages();
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i] == codePage) return static_cast<uint8_t>(i);
  }
  return 0;
}

}  // namespace qx::fuzz
