/*
 * Implements the glob matching behind ExcludeFilter. add normalises each pattern once: it drops
 * leading "./", turns trailing "/" into a folders-only flag, and notes whether a "/" is left
 * inside. excludes then tries every stored pattern against either the whole relative path or its
 * last component. matchFrom walks pattern and text together, recursing at each run of "*" to try
 * every split that stays within one path component, and hands each "[" to matchSet.
 */
#include "pack/exclude_filter.h"

namespace qx {
namespace {

// Matches the set at pattern[i] (just after "[") against `c`; sets *next to the index after
// the closing "]". False for an unclosed set, which then matches "[" literally.
bool matchSet(const std::string& pattern, size_t i, char c, bool* matched, size_t* next) {
  bool negate = false;
  // A leading "!" or "^" negates the set and is not itself a member.
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) negate = true, ++i;
  bool hit = false;
  bool first = true;
  // `first` lets a "]" right after "[" or "[!" count as a member, so "[]a]" holds "]" and "a"
  // rather than being an empty set.
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    char lo = pattern[i];
    if (lo == '\\' && i + 1 < pattern.size()) lo = pattern[++i];
    char hi = lo;
    // A "-" only forms a range when a character other than "]" follows it, so in "[a-]" the "-" is
    // a plain member.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = pattern[i + 2];
      i += 2;
    }
    hit = hit || (lo <= c && c <= hi);
    ++i;
  }
  // The pattern ran out before a closing "]", so the caller treats the "[" literally.
  if (i >= pattern.size()) return false;
  *matched = (hit != negate) && c != '/';
  *next = i + 1;
  return true;
}

bool matchFrom(const std::string& p, size_t pi, const std::string& t, size_t ti) {
  while (pi < p.size()) {
    const char pc = p[pi];
    if (pc == '*') {
      while (pi < p.size() && p[pi] == '*') ++pi;
      // Tries the rest of the pattern at every split from ti onward. It gives up after trying at a
      // "/" or at the end, so "*" never swallows a "/". Example: "*.o" on "a.o" fails at k=0 and
      // succeeds at k=1.
      for (size_t k = ti;; ++k) {
        if (matchFrom(p, pi, t, k)) return true;
        if (k >= t.size() || t[k] == '/') return false;
      }
    }
    if (ti >= t.size()) return false;
    if (pc == '?') {
      if (t[ti] == '/') return false;
    } else if (pc == '[') {
      bool matched = false;
      size_t next = 0;
      if (matchSet(p, pi + 1, t[ti], &matched, &next)) {
        if (!matched) return false;
        pi = next;
        ++ti;
        continue;
      }
      // This is an unclosed set, so the "[" must match a literal "[" and the loop then steps past
      // it like a plain character.
      if (t[ti] != '[') return false;
    } else if (pc == '\\' && pi + 1 < p.size()) {
      // An escape compares the next pattern character literally. A lone trailing "\" fails this
      // test and is compared as itself below.
      if (t[ti] != p[++pi]) return false;
    } else if (pc != t[ti]) {
      return false;
    }
    ++pi;
    ++ti;
  }
  // The whole text must be used up, so "*.o" does not match "main.o.txt".
  return ti == t.size();
}

}  // namespace

bool globMatches(const std::string& pattern, const std::string& text) {
  return matchFrom(pattern, 0, text, 0);
}

bool ExcludeFilter::add(const std::string& pattern) {
  Pattern p{pattern, false, false};
  while (p.glob.rfind("./", 0) == 0) p.glob.erase(0, 2);
  while (!p.glob.empty() && p.glob.back() == '/') {
    p.foldersOnly = true;
    p.glob.pop_back();
  }
  if (p.glob.empty()) return false;
  // This is decided after trailing slashes are removed, so "build/" still matches by last
  // component at any depth.
  p.wholePath = p.glob.find('/') != std::string::npos;
  patterns_.push_back(std::move(p));
  return true;
}

bool ExcludeFilter::excludes(const std::string& relName, bool isDirectory) const {
  const size_t slash = relName.rfind('/');
  const std::string base = slash == std::string::npos ? relName : relName.substr(slash + 1);
  for (const Pattern& p : patterns_) {
    // Folders-only patterns are skipped for files, so ".git/" never matches a file named ".git".
    if (p.foldersOnly && !isDirectory) continue;
    if (globMatches(p.glob, p.wholePath ? relName : base)) return true;
  }
  return false;
}

}  // namespace qx
