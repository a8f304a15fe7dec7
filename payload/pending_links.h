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
  // them all. False, creating none, when the name or target of one passes through a link of
  // the payload. False at the first one whose name or target passes through a symbolic link
  // already on disk, whose target is a symbolic link on disk that is not one of the payload's,
  // or that cannot be created (a name that is taken is never replaced); the links after it are
  // not created. *failedName (may be null) receives the name of the link refused.
  bool createAll(std::string* failedName);

  bool empty() const { return links_.empty(); }

 private:
  struct Link {
    std::string name;
    std::string target;
    std::string resolved;                // the target's path from the destination
    std::vector<std::string> traversed;  // the folders its name and target pass through
    uint64_t fileTime;
  };
  // The first link whose name or target passes through another link of the payload, or null.
  const Link* throughPayloadLink() const;
  // True when `link` may be created as far as the disk goes: no folder it passes through is a
  // symbolic link, and its target is none that the payload did not bring.
  bool clearOnDisk(const Link& link) const;

  std::vector<Link> links_;
  std::set<std::string> names_;
};

}  // namespace qx
