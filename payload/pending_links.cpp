#include "payload/pending_links.h"

#include "payload/link_record.h"
#include "payload/payload_reader.h"
#include "platform/platform.h"

namespace qx {

bool PendingLinks::add(const PayloadEntry& entry) {
  const std::string name(entry.name.getString(), size_t(entry.name.getSize()));
  Link link{name, entry.linkTarget, "", {}, entry.fileTime};
  if (!resolveLinkTarget(link.name, link.target, &link.resolved, &link.traversed)) return false;
  names_.insert(link.name);
  links_.push_back(std::move(link));
  return true;
}

const PendingLinks::Link* PendingLinks::throughPayloadLink() const {
  for (const Link& link : links_) {
    for (const std::string& folder : link.traversed) {
      if (names_.count(folder) != 0) return &link;
    }
  }
  return nullptr;
}

bool PendingLinks::clearOnDisk(const Link& link) const {
  // In order from the top: once a folder is known to be no link, the next lookup through it is
  // the one intended.
  for (const std::string& folder : link.traversed) {
    if (platform::isSymbolicLink(folder.c_str())) return false;
  }
  // A link already on disk at the target that is not one of ours may lead anywhere.
  return link.resolved.empty() || names_.count(link.resolved) != 0 ||
         !platform::isSymbolicLink(link.resolved.c_str());
}

bool PendingLinks::createAll(std::string* failedName) {
  const Link* refused = throughPayloadLink();
  for (size_t i = 0; refused == nullptr && i < links_.size(); ++i) {
    const Link& link = links_[i];
    if (!clearOnDisk(link) ||
        !platform::createSymbolicLink(link.name.c_str(), link.target.c_str(), &link.fileTime)) {
      refused = &link;
    }
  }
  if (refused && failedName) *failedName = refused->name;
  const bool ok = refused == nullptr;
  links_.clear();
  names_.clear();
  return ok;
}

}  // namespace qx
