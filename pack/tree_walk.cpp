/*
 * Walks a folder recursively into a flat list of TreeEntry records, with each directory listed
 * before its contents and the names inside one directory sorted. walk() resets the per-run state
 * and records the root's path and (device, inode), which inTree(), rootRelative() and
 * classifyLink() depend on, so it must run before them. walkDirectory() then recurses, keeping the
 * (device, inode) of each directory on the current path in open_ to catch link loops. Each name is
 * checked against the reserved names and exclude patterns first, then for UTF-8 and safe
 * extraction, and then by kind; symbolic links go through classifyLink(). Every failure logs a
 * sentence and the path, and stops the whole walk with false.
 */
#include "pack/tree_walk.h"

#include <algorithm>

#include "payload/entry_extractor.h"
#include "payload/link_record.h"
#include "platform/platform.h"

namespace qx {
namespace {

constexpr uint32_t kUnixModeMask = 0xFFFF;  // st_mode's type and permission bits
// Write permission for owner, group and others; a mode with none of these bits makes the entry
// read-only.
constexpr uint32_t kUnixWriteBits = 0222;

// Why a symbolic link is refused when links are not followed.
constexpr const char* kLinkOutside =
    "Symbolic link points outside the folder (--follow-links packs what it points to)";
constexpr const char* kLinkThroughLink =
    "Symbolic link leads through another link (--follow-links packs what it points to)";
constexpr const char* kLinkToNothing = "Symbolic link points to nothing (--follow-links skips it)";

// Always returns false, so callers can log and fail in one `return fail(...)`.
bool fail(LogBase* log, const char* sentence, const std::string& path) {
  logError(log, sentence);
  logData(log, "path", path.c_str());
  return false;
}

}  // namespace

// All three of device, inode and name must match, so the same name in any other folder is still
// walked.
bool TreeWalker::isReserved(const std::pair<uint64_t, uint64_t>& dir,
                            const std::string& base) const {
  for (const ReservedName& r : options_.reserved) {
    if (r.device == dir.first && r.inode == dir.second && r.name == base) return true;
  }
  return false;
}

bool isValidUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* end = p + text.size();
  while (p < end) {
    const uint8_t c = *p++;
    if (c < 0x80) continue;
    uint32_t cp;
    int more;
    uint32_t min;
    // Each lead byte fixes how many continuation bytes follow and the smallest value that form may
    // hold. "é" as C3 A9 gives cp = (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80 and so
    // valid; C0 80 decodes to 0, below 0x80, and is rejected as overlong.
    if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, more = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, more = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, more = 3, min = 0x10000;
    } else {
      // A stray continuation byte (10xxxxxx), or a lead byte of F8 or above, starts no valid
      // sequence.
      return false;
    }
    // A sequence cut off by the end of the text.
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += more;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  }
  return true;
}

uint32_t entryAttributes(const platform::NodeInfo& info, const std::string& baseName,
                         const TreeWalkOptions& options) {
  const bool dir = info.kind == platform::NodeKind::kDirectory;
  uint32_t attrs = dir ? platform::kAttrDirectory : platform::kAttrArchive;
  // A unixMode of 0 never sets read-only. Mode 0100444 has no write bit and is marked read-only;
  // 0100644 is not.
  if (info.unixMode != 0 && (info.unixMode & kUnixWriteBits) == 0) attrs |= platform::kAttrReadOnly;
  if (options.hiddenDotFiles && !baseName.empty() && baseName[0] == '.') {
    attrs |= platform::kAttrHidden;
  }
  // The mode is masked to 16 bits before the shift, so it stays in the upper half of the
  // attributes.
  if (options.unixModes) attrs |= (info.unixMode & kUnixModeMask) << platform::kUnixModeShift;
  return attrs;
}

bool TreeWalker::walk(const std::string& root, std::vector<TreeEntry>* entries, LogBase* log) {
  entries->clear();
  open_.clear();
  reservedMet_.clear();
  platform::NodeInfo info;
  // The root is examined following links, so a root given as a link to a folder is accepted.
  if (!platform::getNodeInfo(root.c_str(), true, &info)) {
    return fail(log, "Folder not found", root);
  }
  if (info.kind != platform::NodeKind::kDirectory) return fail(log, "Not a folder", root);
  // The root is the first open directory, so a link back to the root is caught as a loop, and
  // rootRelative() can recognise the root.
  open_.emplace_back(info.device, info.inode);
  rootId_ = open_.back();
  skippedLinks_.clear();
  root_ = root;
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  return walkDirectory(root_, "", entries, log);
}

std::string TreeWalker::inTree(const std::string& rel) const {
  if (rel.empty()) return root_;
  // Avoids a doubled slash when the root is "/".
  return root_ == "/" ? "/" + rel : root_ + "/" + rel;
}

bool TreeWalker::rootRelative(const std::string& target, std::string* fromRoot) const {
  std::vector<std::string> parts;
  // Starts at 1 to skip the leading "/"; empty parts from doubled slashes are dropped.
  for (size_t start = 1; start <= target.size();) {
    size_t slash = target.find('/', start);
    if (slash == std::string::npos) slash = target.size();
    const std::string part = target.substr(start, slash - start);
    if (part == "." || part == "..") return false;
    if (!part.empty()) parts.push_back(part);
    start = slash + 1;
  }
  std::string prefix = "/";
  // Tests each prefix, from "/" to the full target, by (device, inode), so a prefix that reaches
  // the root through other links also counts. With root /home/u/tree, the target
  // /home/u/tree/lib/x matches at "/home/u/tree" and gives "lib/x". The last round tests the full
  // target, so a target naming the root gives an empty *fromRoot.
  for (size_t i = 0; i <= parts.size(); ++i) {
    platform::NodeInfo info;
    if (platform::getNodeInfo(prefix.c_str(), true, &info) &&
        std::make_pair(info.device, info.inode) == rootId_) {
      fromRoot->clear();
      for (size_t k = i; k < parts.size(); ++k) *fromRoot += (k > i ? "/" : "") + parts[k];
      return true;
    }
    if (i < parts.size()) prefix += (i > 0 ? "/" : "") + parts[i];
  }
  return false;
}

TreeWalker::LinkVerdict TreeWalker::classifyLink(const std::string& path, const std::string& name,
                                                 std::string* target, std::string* text) const {
  // A link that cannot be read is treated as pointing to nothing.
  if (!platform::readSymbolicLink(path.c_str(), text)) return LinkVerdict::kDangling;
  *target = *text;
  if (!target->empty() && target->front() == '/') {
    // Stored relative to the link's folder: the extractor makes links only inside its folder.
    std::string fromRoot;
    if (!rootRelative(*target, &fromRoot)) return LinkVerdict::kOutside;
    target->clear();
    // One "../" for each "/" in the link's own name climbs from its folder to the root: docs/abs
    // gets one "../".
    for (size_t depth = std::count(name.begin(), name.end(), '/'); depth > 0; --depth) {
      *target += "../";
    }
    *target += fromRoot;
    // A root-level link to the root itself has nothing left, so it is stored as ".".
    if (target->empty()) *target = ".";
    // A link one level down that points to the root gets "../", which is stored as "..".
    if (target->back() == '/') target->pop_back();
  }
  std::string resolved;
  std::vector<std::string> folders;
  // A target that is not UTF-8, or that resolveLinkTarget() rejects, counts as outside.
  if (!isValidUtf8(*target) || !resolveLinkTarget(name, *target, &resolved, &folders)) {
    return LinkVerdict::kOutside;
  }
  // The folders along the way are examined without following links: a missing one makes the link
  // dangle, and a link among them is refused.
  for (const std::string& folder : folders) {
    platform::NodeInfo info;
    if (!platform::getNodeInfo(inTree(folder).c_str(), false, &info)) return LinkVerdict::kDangling;
    if (info.kind == platform::NodeKind::kSymlink) return LinkVerdict::kThroughLink;
  }
  platform::NodeInfo info;
  // The final target is examined following links, and only one that exists is stored.
  if (!platform::getNodeInfo(inTree(resolved).c_str(), true, &info)) return LinkVerdict::kDangling;
  return LinkVerdict::kStore;
}

bool TreeWalker::walkDirectory(const std::string& dirPath, const std::string& prefix,
                               std::vector<TreeEntry>* entries, LogBase* log) {
  std::vector<std::string> names;
  if (!platform::listDirectory(dirPath.c_str(), &names)) {
    logError(log, "Failed to read folder");
    logData(log, "path", dirPath.c_str());
    logData(log, "osErrorInfo", platform::errorText(platform::lastError()).c_str());
    return false;
  }
  // Sorting makes the order, and so the payload, the same on every walk.
  std::sort(names.begin(), names.end());
  // The identity of this directory, used for the reserved-name check.
  const std::pair<uint64_t, uint64_t> here = open_.back();
  for (const std::string& base : names) {
    const std::string path = dirPath == "/" ? "/" + base : dirPath + "/" + base;
    // Reserved names are skipped before any check, so they are never examined.
    if (isReserved(here, base)) {
      reservedMet_.push_back(path);
      continue;
    }
    if (!options_.exclude.empty()) {
      // Whether it is a folder matters only to patterns with a trailing "/".
      platform::NodeInfo kind;
      // The folder test follows links only when followLinks is set, matching how the entry itself
      // would be walked.
      const bool isDir = platform::getNodeInfo(path.c_str(), options_.followLinks, &kind) &&
                         kind.kind == platform::NodeKind::kDirectory;
      if (options_.exclude.excludes(prefix + base, isDir)) continue;
    }
    // Checked after exclusion, so an excluded name that is not UTF-8 does not fail the walk.
    if (!isValidUtf8(base)) return fail(log, "File name is not valid UTF-8", path);
    // The extractor refuses names that could leave its folder on some system (a drive prefix
    // such as "C:x", a dots-only component such as "..."); packing one would make a
    // self-extractor that stops half-way.
    if (!isContainedEntryName((prefix + base).c_str())) {
      return fail(log, "File name cannot be extracted safely", path);
    }
    platform::NodeInfo info;
    // Examined without following links, so a symbolic link is seen as a link.
    if (!platform::getNodeInfo(path.c_str(), false, &info)) {
      logError(log, "Failed to examine file");
      logData(log, "path", path.c_str());
      logData(log, "osErrorInfo", platform::errorText(platform::lastError()).c_str());
      return false;
    }
    if (info.kind == platform::NodeKind::kSymlink) {
      std::string target, text;
      const LinkVerdict verdict = classifyLink(path, prefix + base, &target, &text);
      if (verdict == LinkVerdict::kStore) {
        TreeEntry e;
        e.name = prefix + base;
        e.path = path;
        e.isLink = true;
        e.linkTarget = target;
        e.writeTime = info.writeTime;
        e.attributes = entryAttributes(info, base, options_);
        entries->push_back(std::move(e));
        continue;
      }
      if (!options_.followLinks) {
        logError(log, verdict == LinkVerdict::kDangling ? kLinkToNothing
                      : verdict == LinkVerdict::kThroughLink ? kLinkThroughLink
                                                             : kLinkOutside);
        logData(log, "path", path.c_str());
        logData(log, "target", text.c_str());
        return false;
      }
      // With followLinks, kOutside and kThroughLink links fall through here, and info now
      // describes what they point to. A target that cannot be examined is skipped and recorded.
      if (!platform::getNodeInfo(path.c_str(), true, &info)) {
        skippedLinks_.push_back(path);
        continue;
      }
    }
    if (info.kind == platform::NodeKind::kOther) {
      return fail(log, "Special file (device, FIFO or socket) cannot be packed", path);
    }
    TreeEntry e;
    e.path = path;
    e.writeTime = info.writeTime;
    e.attributes = entryAttributes(info, base, options_);
    if (info.kind == platform::NodeKind::kDirectory) {
      const auto id = std::make_pair(info.device, info.inode);
      // A directory already on the current path, reached again through a followed link, would
      // otherwise recurse forever.
      if (std::find(open_.begin(), open_.end(), id) != open_.end()) {
        return fail(log, "Symbolic link loop", path);
      }
      e.isDirectory = true;
      e.name = prefix + base + "/";
      // Pushed before its contents, so extraction can create the folder first.
      entries->push_back(e);
      open_.push_back(id);
      const bool ok = walkDirectory(path, e.name, entries, log);
      // Popped whatever the result, keeping open_ matched to the current path.
      open_.pop_back();
      if (!ok) return false;
    } else {
      e.name = prefix + base;
      e.size = info.size;
      entries->push_back(std::move(e));
    }
  }
  return true;
}

}  // namespace qx
