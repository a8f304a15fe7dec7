#include "payload/pending_links.h"

#include "payload/link_record.h"
#include "payload/payload_reader.h"
#include "platform/platform.h"

namespace qx {

bool PendingLinks::add(const PayloadEntry& entry) {
  const std::string name(entry.name.getString(), size_t(entry.name.getSize()));
  Link link{name, entry.linkTarget, "", entry.fileTime};
  if (!resolveLinkTarget(link.name, link.target, &link.resolved)) return false;
  names_.insert(link.name);
  links_.push_back(std::move(link));
  return true;
}

bool PendingLinks::passesThroughLink(const std::vector<std::string>& folders) const {
  for (const std::string& folder : folders) {
    if (names_.count(folder) != 0 || platform::isSymbolicLink(folder.c_str())) return true;
  }
  return false;
}

bool PendingLinks::mayCreate(const Link& link) const {
  if (passesThroughLink(foldersAlong(link.name))) return false;
  if (passesThroughLink(foldersAlong(link.resolved))) return false;
  // A link already on disk at the target that is not one of ours may lead anywhere.
  return link.resolved.empty() || names_.count(link.resolved) != 0 ||
         !platform::isSymbolicLink(link.resolved.c_str());
}

bool PendingLinks::createAll(std::string* failedName) {
  std::vector<Link> links;
  links.swap(links_);
  bool ok = true;
  for (const Link& link : links) {
    if (!mayCreate(link) ||
        !platform::createSymbolicLink(link.name.c_str(), link.target.c_str(), &link.fileTime)) {
      if (failedName) *failedName = link.name;
      ok = false;
      break;
    }
  }
  names_.clear();
  return ok;
}

}  // namespace qx
