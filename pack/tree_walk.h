// TreeWalker lists a folder's tree in the order a payload must create it: each directory
// before its contents, the names of one directory in byte order (so the same tree always gives
// the same payload). Names are relative to the folder, UTF-8, with "/" between components;
// directory names end with "/". Times and attributes come from the files themselves.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pack/exclude_filter.h"
#include "platform/tree_scan.h"
#include "text/log_base.h"

namespace qx {

struct TreeEntry {
  std::string name;  // relative name as written in the payload
  std::string path;  // the path on disk
  bool isDirectory = false;
  bool isLink = false;     // a symbolic link stored as a link record
  std::string linkTarget;  // its target, relative to the link's folder
  uint64_t size = 0;        // bytes of a file when listed
  uint64_t writeTime = 0;   // FILETIME
  uint32_t attributes = 0;  // Windows attribute bits; bits 16-31 carry the Unix mode
};

// A name in one folder that is never listed, whether it exists or not (the output being
// written and its temporary file). The folder is named by its (device, inode), so the name is
// recognised however the folder is reached.
struct ReservedName {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string name;
};

struct TreeWalkOptions {
  // A symbolic link whose target lies inside the tree is stored as a link. Any other (pointing
  // outside, through another link, or to nothing) is refused, or with followLinks packed as
  // what it points to (a link to nothing is then skipped).
  bool followLinks = false;
  bool unixModes = true;        // record st_mode in bits 16-31 of the attributes
  bool hiddenDotFiles = false;  // mark names starting with "." hidden (0x02)
  ExcludeFilter exclude;        // entries left out, with their contents
  std::vector<ReservedName> reserved;
};

// Attribute bits of an entry from what the system says about it: 0x10 for a directory, 0x20
// for a file, 0x01 when no write bit is set, 0x02 for a dot-name when asked, and st_mode in
// bits 16-31 when asked.
uint32_t entryAttributes(const platform::NodeInfo& info, const std::string& baseName,
                         const TreeWalkOptions& options);

class TreeWalker {
 public:
  explicit TreeWalker(const TreeWalkOptions& options) : options_(options) {}

  // Lists everything below `root` (not `root` itself) into *entries. A symbolic link whose
  // target stays inside the tree by the rule of payload/link_record.h is listed as a link: a
  // relative target as it is, an absolute one that lands in the tree rewritten relative to the
  // link's folder. False, with the reason logged (sentence plus "path" and, for links,
  // "target"), when `root` is not a readable directory, or when the tree holds a link that
  // points outside the tree, through another link or to nothing (without followLinks), a special
  // file (device, FIFO, socket), a link loop, a name that is not valid UTF-8 or an entry that
  // cannot be examined. Excluded and reserved entries are left out before any of these checks.
  bool walk(const std::string& root, std::vector<TreeEntry>* entries, LogBase* log);

  // The paths of the reserved names the last walk met (and left out).
  const std::vector<std::string>& reservedMet() const { return reservedMet_; }
  // The paths of the links to nothing that the last walk left out (followLinks only).
  const std::vector<std::string>& skippedLinks() const { return skippedLinks_; }

 private:
  // How a symbolic link of the tree is packed.
  enum class LinkVerdict {
    kStore,        // its target stays inside: stored as a link
    kOutside,      // absolute outside the tree, climbing above it, or not a name we can store
    kThroughLink,  // its target passes through another link
    kDangling,     // it points to nothing
  };
  // Classifies the link at `path`, named `name` in the tree; with kStore, *target receives the
  // target to store and *text what it holds.
  LinkVerdict classifyLink(const std::string& path, const std::string& name, std::string* target,
                           std::string* text) const;
  // The absolute target `target` as a path from the tree's root (*fromRoot), when it lands in
  // the tree: some folder along it is the root itself. False otherwise, or when it has "." or
  // ".." components (the system resolves them after links, not as text).
  bool rootRelative(const std::string& target, std::string* fromRoot) const;
  // The path on disk of `rel`, a path from the root.
  std::string inTree(const std::string& rel) const;

  bool walkDirectory(const std::string& dirPath, const std::string& prefix,
                     std::vector<TreeEntry>* entries, LogBase* log);
  // True when `base` in the directory `dir` (device, inode) is a reserved name.
  bool isReserved(const std::pair<uint64_t, uint64_t>& dir, const std::string& base) const;

  TreeWalkOptions options_;
  // (device, inode) of the directories on the current path, to refuse a link loop.
  std::vector<std::pair<uint64_t, uint64_t>> open_;
  std::vector<std::string> reservedMet_;
  std::vector<std::string> skippedLinks_;
  std::string root_;  // the root as given, without trailing "/"
  std::pair<uint64_t, uint64_t> rootId_;
};

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool isValidUtf8(const std::string& text);

}  // namespace qx
