// ExcludeFilter decides which entries of a tree `qxpack create --exclude PATTERN` leaves out.
// A pattern is a shell glob: `*` matches any run of characters except "/", `?` one character
// except "/", `[...]` one character of a set (`[!...]` or `[^...]` negates, `a-z` ranges), `\`
// takes the next character literally. A pattern with a "/" inside (not only at its end) is
// matched against the whole path relative to the folder ("docs/*.tmp"); one without is matched
// against the last component at any depth ("*.o", ".git"). A trailing "/" matches folders only
// ("build/"). A leading "./" is ignored. A folder left out takes its whole contents with it.
#pragma once

#include <string>
#include <vector>

namespace qx {

// True when `text` matches the glob `pattern` as described above (no special meaning for a
// trailing "/": the caller strips it).
bool globMatches(const std::string& pattern, const std::string& text);

class ExcludeFilter {
 public:
  // Adds one pattern. False for an empty pattern (or one that is only "/" or "./").
  bool add(const std::string& pattern);
  // True when the entry `relName` (relative to the folder, "/" between components, no trailing
  // "/") is excluded; `isDirectory` says whether it is a folder.
  bool excludes(const std::string& relName, bool isDirectory) const;
  bool empty() const { return patterns_.empty(); }

 private:
  struct Pattern {
    std::string glob;
    bool wholePath;    // matched against the relative path, else against the last component
    bool foldersOnly;  // written with a trailing "/"
  };
  std::vector<Pattern> patterns_;
};

}  // namespace qx
