// PendingLinks holds the link records of a payload while its other entries are extracted, and
// creates the links after the last of them: a link made earlier could otherwise lead a later
// file or folder of the payload out of the destination, and a link's target is checked against
// every link of the payload, which is known only at the end (payload/link_record.h has the
// rule).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qx {

struct PayloadEntry;

class PendingLinks {
 public:
  // Keeps the link record `entry` (name and target split by the reader) for createAll. False,
  // keeping nothing, when its name or its target alone breaks the containment rule.
  bool add(const PayloadEntry& entry);

  // Creates the links kept, in the order they came, below the current directory, and forgets
  // them all. False at the first one whose name or target passes through a link of the
  // payload or through a symbolic link already on disk, whose target is a symbolic link on disk
  // that is not one of the payload's, or that cannot be created (a name that is taken is never
  // replaced); *failedName (may be null) then receives its name, and the links after it are
  // not created.
  bool createAll(std::string* failedName);

  bool empty() const { return links_.empty(); }

 private:
  struct Link {
    std::string name;
    std::string target;
    std::string resolved;  // the target's path from the destination
    uint64_t fileTime;
  };
  // True when one of `folders` is a link of the payload or a symbolic link on disk.
  bool passesThroughLink(const std::vector<std::string>& folders) const;
  // True when `link` may be created as the rule says, seen against the others and the disk.
  bool mayCreate(const Link& link) const;

  std::vector<Link> links_;
  std::set<std::string> names_;
};

}  // namespace qx
